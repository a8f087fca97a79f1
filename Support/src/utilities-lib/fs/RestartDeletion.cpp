#include "fs/RestartDeletion.h"

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/winpath.h>

#include "fs/AsideName.h"
#include "fs/FileHandle.h"

namespace FSUtilBase {

DWORD DeleteAtRestart(const FolderHandle& folder, const std::wstring& name) {
  const FileHandle entry(folder.OpenEntry(name, DELETE));
  if (entry.get() == INVALID_HANDLE_VALUE) return GetLastError();
  const std::wstring aside = AsideName(name);
  if (const DWORD error = folder.MoveHere(entry.get(), aside); error != ERROR_SUCCESS) return error;
  const std::wstring path = winsim::winpath::Join(folder.path(), aside);
  return MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) ? ERROR_SUCCESS : GetLastError();
}

}  // namespace FSUtilBase
