/*
 * Renames an entry through its folder's handle, then records the new path for deletion at restart.
 * Errors travel from SetAside to DeleteAtRestart through the thread's last error.
 */
#include "fs/RestartDeletion.h"

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/winpath.h>

#include "fs/AsideName.h"
#include "fs/FileHandle.h"

namespace FSUtilBase {

std::optional<std::wstring> SetAside(const FolderHandle& folder, HANDLE entry, const std::wstring& name) {
  // The last error stays as the failed open left it, for DeleteAtRestart to return.
  if (entry == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring aside = AsideName(name);
  if (const DWORD error = folder.MoveHere(entry, aside); error != ERROR_SUCCESS) {
    // MoveHere returns its error, so it is stored for the caller's GetLastError().
    SetLastError(error);
    return std::nullopt;
  }
  return aside;
}

DWORD DeleteAtRestart(const FolderHandle& folder, const std::wstring& name) {
  const FileHandle entry(folder.OpenEntry(name, DELETE));
  const auto aside = SetAside(folder, entry.get(), name);
  if (!aside) return GetLastError();
  const std::wstring path = winsim::winpath::Join(folder.path(), *aside);
  return MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) ? ERROR_SUCCESS : GetLastError();
}

}  // namespace FSUtilBase
