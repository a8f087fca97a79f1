/*
 * Takes Windows paths apart, joins and compares them purely as text, without asking any file
 * system. Both slashes count as separators, and Normalize turns them into backslashes. RootLength
 * marks the part that trimming must keep, on which Parent and FileName build, and Stem and
 * Extension in turn on FileName. Comparisons normalize both sides first and ignore case.
 */
#include <winsim/text.h>
#include <winsim/winpath.h>

#include <cwctype>

namespace winsim::winpath {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

wchar_t DriveLetter(std::wstring_view path) {
  if (path.size() >= 2 && path[1] == L':' && std::iswalpha(static_cast<wint_t>(path[0])))
    return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(path[0])));
  return 0;
}

bool IsAbsolute(std::wstring_view path) {
  return (DriveLetter(path) && path.size() >= 3 && IsSeparator(path[2])) ||
         (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]));
}

namespace {

// "C:\a" gives 3, "C:a" gives 2, "\a" gives 1 and "a" gives 0. A UNC path counts only its first
// separator.
size_t RootLength(std::wstring_view path) {
  if (DriveLetter(path)) return (path.size() >= 3 && IsSeparator(path[2])) ? 3 : 2;
  if (!path.empty() && IsSeparator(path[0])) return 1;
  return 0;
}

size_t LastSeparator(std::wstring_view path) {
  for (size_t i = path.size(); i > 0; --i)
    if (IsSeparator(path[i - 1])) return i - 1;
  return std::wstring_view::npos;
}

std::wstring_view TrimTrailing(std::wstring_view path) {
  const size_t root = RootLength(path);
  while (path.size() > root && IsSeparator(path.back())) path.remove_suffix(1);
  return path;
}

}  // namespace

// "C:/a//b/" becomes "C:\a\b", while "C:\" keeps its separator. "." and ".." are left as they are.
std::wstring Normalize(std::wstring_view path) {
  std::wstring out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    wchar_t c = IsSeparator(path[i]) ? L'\\' : path[i];
    // Keep a leading "\\" of UNC paths; collapse other repeats.
    if (c == L'\\' && !out.empty() && out.back() == L'\\' && !(i == 1)) continue;
    out += c;
  }
  return std::wstring(TrimTrailing(out));
}

std::wstring Parent(std::wstring_view path) {
  path = TrimTrailing(path);
  const size_t root = RootLength(path);
  const size_t sep = LastSeparator(path);
  // The parent of "C:\a" is "C:\", and a root is its own parent. A bare name has an empty one.
  if (sep == std::wstring_view::npos || sep + 1 <= root) return Normalize(path.substr(0, root));
  return Normalize(path.substr(0, sep));
}

std::wstring FileName(std::wstring_view path) {
  path = TrimTrailing(path);
  const size_t root = RootLength(path);
  if (path.size() <= root) return {};
  const size_t sep = LastSeparator(path);
  size_t start = sep == std::wstring_view::npos ? 0 : sep + 1;
  // "C:a" has no separator, so the start moves from 0 to 2, past the drive.
  if (start < root) start = root;
  return std::wstring(path.substr(start));
}

std::wstring Stem(std::wstring_view path) {
  std::wstring name = FileName(path);
  const size_t dot = name.rfind(L'.');
  // A leading dot starts a name, not an extension: ".config" is all stem. Extension follows the
  // same rule and keeps the dot in what it returns.
  if (dot == std::wstring::npos || dot == 0 || name == L"..") return name;
  return name.substr(0, dot);
}

std::wstring Extension(std::wstring_view path) {
  std::wstring name = FileName(path);
  const size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos || dot == 0 || name == L"..") return {};
  return name.substr(dot);
}

std::wstring Join(std::wstring_view base, std::wstring_view name) {
  if (base.empty()) return std::wstring(name);
  while (!name.empty() && IsSeparator(name.front())) name.remove_prefix(1);
  std::wstring out(base);
  while (!out.empty() && IsSeparator(out.back())) out.pop_back();
  out += L'\\';
  out += name;
  return out;
}

bool Equal(std::wstring_view a, std::wstring_view b) {
  return EqualsNoCase(Normalize(a), Normalize(b));
}

bool IsWithin(std::wstring_view path, std::wstring_view folder) {
  const std::wstring p = Normalize(path);
  std::wstring f = Normalize(folder);
  if (EqualsNoCase(p, f)) return true;
  // The closing separator keeps "C:\Apple" from counting as inside "C:\App". A drive root already
  // ends in one.
  if (f.empty() || f.back() != L'\\') f += L'\\';
  return p.size() > f.size() && EqualsNoCase(std::wstring_view(p).substr(0, f.size()), f);
}

}  // namespace winsim::winpath
