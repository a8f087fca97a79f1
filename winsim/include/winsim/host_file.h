// Whole-file reads and atomic writes of host files (temporary file + rename),
// so that a killed process never leaves a half-written file behind.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace winsim::hostfile {

std::optional<std::string> Read(const std::filesystem::path& path);
// Throws std::filesystem::filesystem_error on failure; the target is untouched then.
// The new file gets `permissions` when given (an executable stays executable).
void WriteAtomic(const std::filesystem::path& path, std::string_view bytes,
                 std::optional<std::filesystem::perms> permissions = std::nullopt);

// An exclusive lock on a file (created when missing), held while the object
// lives: serialises the threads and processes of a machine over shared state.
// Throws std::filesystem::filesystem_error when the file cannot be opened.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(const std::filesystem::path& path);
  ~ExclusiveLock();
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace winsim::hostfile
