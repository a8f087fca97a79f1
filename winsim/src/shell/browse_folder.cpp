// The shell's folder browser over the user area's modal browser, with item
// lists that carry the folder's path.
#include <cstring>

#include <winsim/com.h>
#include <winsim/shell.h>
#include <winsim/user.h>
#include <winsim/winpath.h>

namespace {

// Builds a list with one item: a USHORT size that counts itself, the path with its null, then a
// zero USHORT as end mark. For "C:\" the record takes 2 + 4 * sizeof(WCHAR) bytes. The caller
// releases the list with CoTaskMemFree.
PIDLIST_ABSOLUTE MakeItemList(const std::wstring& folder) {
  const std::size_t pathBytes = (folder.size() + 1) * sizeof(WCHAR);
  const std::size_t recordBytes = sizeof(USHORT) + pathBytes;
  // The size field has 16 bits, so a longer record cannot be described.
  if (recordBytes > 0xFFFF) return nullptr;
  auto* bytes = static_cast<BYTE*>(CoTaskMemAlloc(recordBytes + sizeof(USHORT)));
  const auto size = static_cast<USHORT>(recordBytes);
  std::memcpy(bytes, &size, sizeof size);
  for (std::size_t i = 0; i <= folder.size(); ++i) {
    const WCHAR c = i < folder.size() ? static_cast<WCHAR>(folder[i]) : 0;
    std::memcpy(bytes + sizeof(USHORT) + i * sizeof(WCHAR), &c, sizeof c);
  }
  const USHORT end = 0;
  std::memcpy(bytes + recordBytes, &end, sizeof end);
  return reinterpret_cast<PIDLIST_ABSOLUTE>(bytes);
}

// Reads the first item alone and stops at its null or at the recorded size, so a text without a
// null is not read past its item. The list must not be null.
std::wstring PathOf(PCIDLIST_ABSOLUTE list) {
  const auto* bytes = reinterpret_cast<const BYTE*>(list);
  USHORT size = 0;
  std::memcpy(&size, bytes, sizeof size);
  std::wstring path;
  for (std::size_t at = sizeof(USHORT); at + sizeof(WCHAR) <= size; at += sizeof(WCHAR)) {
    WCHAR c = 0;
    std::memcpy(&c, bytes + at, sizeof c);
    if (c == 0) break;
    path.push_back(static_cast<wchar_t>(c));
  }
  return path;
}

}  // namespace

PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW info) {
  if (!info) return nullptr;
  winsim::user::FolderBrowserHooks hooks;
  if (info->lpfn) {
    hooks.initialized = [info](HWND box) { info->lpfn(box, BFFM_INITIALIZED, 0, info->lParam); };
    hooks.selected = [info](HWND box, const std::wstring& folder) {
      // This list lives for one callback; a callback that wants the folder later must copy it.
      PIDLIST_ABSOLUTE list = MakeItemList(folder);
      info->lpfn(box, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(list), info->lParam);
      CoTaskMemFree(list);
    };
  }
  const auto folder =
      winsim::user::RunFolderBrowser(info->hwndOwner, info->lpszTitle ? info->lpszTitle : L"", hooks);
  // No folder was chosen, so the display name buffer is left as it was.
  if (!folder) return nullptr;
  if (info->pszDisplayName) {
    // A folder without a last part, such as a drive root, shows its whole path.
    const std::wstring name =
        winsim::winpath::FileName(*folder).empty() ? *folder : winsim::winpath::FileName(*folder);
    const std::size_t length = std::min<std::size_t>(name.size(), MAX_PATH - 1);
    name.copy(info->pszDisplayName, length);
    info->pszDisplayName[length] = 0;
  }
  return MakeItemList(*folder);
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path) {
  if (!path) return FALSE;
  // Cleared first, so each later failure leaves an empty string.
  path[0] = 0;
  if (!list) return FALSE;
  const std::wstring folder = PathOf(list);
  // The length must stay below MAX_PATH to leave room for the terminator.
  if (folder.empty() || folder.size() >= MAX_PATH) return FALSE;
  folder.copy(path, folder.size());
  path[folder.size()] = 0;
  return TRUE;
}
