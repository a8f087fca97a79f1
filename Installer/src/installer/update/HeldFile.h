// A file held open for reading with read sharing only, so that nobody writes,
// replaces or deletes it while it is held: programs and packages are held
// from their check until they have been started or installed.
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

  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace TrelisInstaller
