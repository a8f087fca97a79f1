/*
 * Reads product versions from Windows Installer, parses them, and lists or deletes registry key
 * trees for the removal. The functions share no state; CollectRegistryKeyTree names each key
 * through GetRootKeyName and calls itself for the subkeys. Failures come back as an empty text or
 * false, except in CollectRegistryKeyTree, which lets registry exceptions through to its caller.
 */
#include "removal/RegistryHelpers.h"

#include <boost/algorithm/string/split.hpp>
#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <cwctype>

#include <winsim/errors.h>
#include <winsim/msi.h>

#include "errors/Exception.h"
#include "registry/Registry.h"

namespace RemovalTool {

std::wstring GetProductVersionString(const std::wstring& productCode) {
  if (productCode.empty()) return {};
  // The first call passes no buffer and only learns the length, which does not count the final
  // null.
  DWORD chars = 0;
  if (MsiGetProductInfoW(productCode.c_str(), INSTALLPROPERTY_VERSIONSTRING, nullptr, &chars) !=
      ERROR_SUCCESS)
    return {};
  std::vector<wchar_t> buffer(chars + 1, L'\0');
  // Going in, the count is the buffer's size with the null: for "20.1.0" the first call gives 6,
  // and 7 is passed here.
  ++chars;
  if (MsiGetProductInfoW(productCode.c_str(), INSTALLPROPERTY_VERSIONSTRING, buffer.data(), &chars) !=
      ERROR_SUCCESS)
    return {};
  return buffer.data();
}

bool ParseVersion(const std::wstring& text, unsigned (&version)[4]) {
  if (text.empty()) return false;
  // Zeroed up front so that missing parts count as 0: "20.1" gives 20, 1, 0, 0.
  std::fill(std::begin(version), std::end(version), 0u);
  std::vector<std::wstring> parts;
  boost::algorithm::split(parts, text, [](wchar_t c) { return c == L'.'; });
  for (size_t i = 0; i < parts.size() && i < 4; ++i) {
    // lexical_cast takes a sign and wraps it; only digits are a version part.
    if (parts[i].empty() ||
        !std::all_of(parts[i].begin(), parts[i].end(), [](wchar_t c) { return std::iswdigit(c); }))
      return false;
    try {
      // Digits alone can still be too large: "4294967296" does not fit an unsigned and throws.
      version[i] = boost::lexical_cast<unsigned>(parts[i]);
    } catch (const boost::bad_lexical_cast&) {
      return false;
    }
  }
  return true;
}

std::wstring GetRootKeyName(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return L"HKEY_LOCAL_MACHINE\\";
  if (root == HKEY_CURRENT_USER) return L"HKEY_CURRENT_USER\\";
  if (root == HKEY_USERS) return L"HKEY_USERS\\";
  if (root == HKEY_CLASSES_ROOT) return L"HKEY_CLASSES_ROOT\\";
  return {};
}

void CollectRegistryKeyTree(HKEY root, const std::wstring& keyPath, std::vector<std::wstring>& list) {
  if (!WinCommon::Registry::KeyExists(root, keyPath)) return;
  const std::wstring name = GetRootKeyName(root) + keyPath;
  // The list may already hold names from earlier calls. The comparison is by exact case, and the
  // subkeys are walked even when the name was listed before.
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
  const auto subkeys = WinCommon::Registry::EnumerateSubkeys(root, keyPath);
  for (const std::wstring& subkey : *subkeys) CollectRegistryKeyTree(root, keyPath + L"\\" + subkey, list);
}

bool DeleteKeyRecursive(const std::wstring& keyPath, bool view64) {
  const auto view = view64 ? WinCommon::Registry::Key64 : WinCommon::Registry::Key32;
  try {
    if (!WinCommon::Registry::KeyExistsEx(HKEY_LOCAL_MACHINE, keyPath, view)) return false;
    WinCommon::Registry::DeleteSectionEx(HKEY_LOCAL_MACHINE, keyPath, view);
    return !WinCommon::Registry::KeyExistsEx(HKEY_LOCAL_MACHINE, keyPath, view);
  } catch (const WinCommon::Exception&) {
    return false;
  }
}

void RemoveX86Suffix(std::wstring& path) {
  constexpr std::wstring_view suffix = L" (x86)";
  // The size is compared first because the subtraction would wrap for a shorter path. "C:\Program
  // Files (x86)" becomes "C:\Program Files"; with a final backslash it would stay unchanged.
  if (path.size() >= suffix.size() && std::wstring_view(path).substr(path.size() - suffix.size()) == suffix)
    path.resize(path.size() - suffix.size());
}

}  // namespace RemovalTool
