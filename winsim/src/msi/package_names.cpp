/*
 * Refuses a package when a name in its tables could not stand as a single file or folder name.
 * CheckPackageNames goes through the directory rows and then the file rows, and the first bad
 * value ends in Refuse, which throws. The tests are layered: a DefaultDir is split at its colon,
 * each part at its bar, and IsFileName judges what is left. Nothing is corrected or remembered, so
 * the check has to run before the names are used.
 */
#include "package_names.h"

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/text.h>

namespace winsim::msi {
namespace {

constexpr size_t kMaxNameLength = 255;

// Windows drops dots and blanks at a name's end, so such a name never names the file written.
bool IsFileName(std::wstring_view name) {
  if (name.empty() || name.size() > kMaxNameLength || name.back() == L'.' || name.back() == L' ')
    return false;
  for (const wchar_t c : name)
    if (c < 0x20 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos) return false;
  return !files::IsDeviceName(name);
}

// "short|long" or one name.
bool IsNamePair(std::wstring_view names, bool dotAllowed) {
  const size_t bar = names.find(L'|');
  const auto valid = [dotAllowed](std::wstring_view name) {
    return (dotAllowed && name == L".") || IsFileName(name);
  };
  // With "PROGRA~1|Program Files" both halves must pass; a second bar stays in the long half and
  // fails there.
  if (bar == std::wstring_view::npos) return valid(names);
  return valid(names.substr(0, bar)) && valid(names.substr(bar + 1));
}

// "target[:source]", each part a name pair or ".".
bool IsDefaultDir(std::wstring_view value) {
  // Only the first colon splits: "a:b:c" leaves "b:c" as the source, which IsFileName refuses.
  const size_t colon = value.find(L':');
  if (colon == std::wstring_view::npos) return IsNamePair(value, true);
  return IsNamePair(value.substr(0, colon), true) && IsNamePair(value.substr(colon + 1), true);
}

bool IsIdentifier(std::wstring_view key) {
  const auto letter = [](wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'_';
  };
  // Digits and dots may follow but not lead: "_a.1" passes, "1a" does not.
  if (key.empty() || key.size() > kMaxNameLength || !letter(key[0])) return false;
  for (const wchar_t c : key)
    if (!letter(c) && !(c >= L'0' && c <= L'9') && c != L'.') return false;
  return true;
}

[[noreturn]] void Refuse(const wchar_t* table, const std::wstring& row, const wchar_t* column,
                         const std::wstring& value) {
  throw PackageError(ERROR_INSTALL_FAILURE,
                     ToUtf8(std::wstring(L"table ") + table + L", row '" + row + L"': the " + column + L" '" +
                            value + L"' is not a valid name"));
}

}  // namespace

void CheckPackageNames(const Package& package) {
  for (const DirectoryRow& row : package.directories)
    if (!IsDefaultDir(row.defaultDir)) Refuse(L"Directory", row.id, L"DefaultDir", row.defaultDir);
  for (const FileRow& row : package.files) {
    if (!IsIdentifier(row.id)) Refuse(L"File", row.id, L"File", row.id);
    if (!IsNamePair(row.fileName, false)) Refuse(L"File", row.id, L"FileName", row.fileName);
  }
}

}  // namespace winsim::msi
