// A file held open for reading with read sharing only, so that nobody writes,
// replaces or deletes it while it is held: programs and packages are held
// from their check until they have been started or installed.
#pragma once

#include <string>

#include <winsim/types.h>

#include "fs/FolderHandle.h"

namespace TrelisInstaller {

class HeldFile {
 public:
  // What the holder itself may do with the file besides reading it.
  enum class Use { Read, ReadAndRename };

  // Throws std::system_error with the Windows error when the file cannot be opened so.
  explicit HeldFile(const std::wstring& path, Use use = Use::Read);
  // Holds the file `name` of `folder`, opened through the folder's handle
  // without following a link; a link at the name is refused
  // (ERROR_STOPPED_ON_SYMLINK), as is a folder (ERROR_DIRECTORY). Throws as
  // the other form does.
  HeldFile(const FSUtilBase::FolderHandle& folder, const std::wstring& name, Use use = Use::Read);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  HANDLE handle() const { return handle_; }
  // Gives the held file the full path `path` (nothing may stand there), on
  // the same drive, and keeps holding it there. Throws std::system_error with
  // the Windows error when it cannot; the file then keeps its name. Needs
  // Use::ReadAndRename.
  void RenameTo(const std::wstring& path) const;

 private:
  HANDLE handle_;
};

}  // namespace TrelisInstaller
