// A file held open for reading with read sharing only, so that nobody writes,
// replaces or deletes it while it is held: the installers of the self-update
// chain are held from their check until they have been started.
#pragma once

#include <string>

#include <winsim/types.h>

namespace TrelisInstaller {

class HeldFile {
 public:
  // Throws std::system_error with the Windows error when the file cannot be opened so.
  explicit HeldFile(const std::wstring& path);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  HANDLE handle_;
};

}  // namespace TrelisInstaller
