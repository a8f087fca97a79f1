// Registry and Windows Installer helpers of the earlier-edition removal.
#pragma once

#include <string>
#include <vector>

#include <winsim/registry.h>

namespace RemovalTool {

// The key of the uninstall entries, with a final "\".
inline constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// A product's "VersionString"; empty when it cannot be read.
std::wstring GetProductVersionString(const std::wstring& productCode);
// Reads up to four dot-separated decimal numbers (parts past the fourth are
// ignored). False for an empty text, an empty part or a part that is no
// 32-bit number; the numbers read before it stay.
bool ParseVersion(const std::wstring& text, unsigned (&version)[4]);

// "HKEY_LOCAL_MACHINE\", "HKEY_CURRENT_USER\", "HKEY_USERS\",
// "HKEY_CLASSES_ROOT\"; empty for another key.
std::wstring GetRootKeyName(HKEY root);
// Appends root name + path for the key and every key below it, each before
// its subkeys, texts already listed excepted. A missing starting key is an
// empty tree; a key of the tree that cannot be read throws
// WinCommon::WinException (what was appended stays).
void CollectRegistryKeyTree(HKEY root, const std::wstring& keyPath, std::vector<std::wstring>& list);
// Deletes HKLM\<path> with everything below it in the 64-bit (true) or the
// 32-bit view; the other view is left alone. True when the key existed and
// is gone.
bool DeleteKeyRecursive(const std::wstring& keyPath, bool view64);

// Removes a final " (x86)" (exact case) from a folder path.
void RemoveX86Suffix(std::wstring& path);

}  // namespace RemovalTool
