// The one way to read a whole file that someone else may have written: a
// settings document, a cache, a backup of undelivered documents. Only a
// regular file is read (a link, folder, pipe or device is refused, and
// opening never blocks), and no more than the limit of its kind plus one byte.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace FSUtilBase {

// A file that is there but was not read; what() names the path and the reason.
class FileReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bytes of the file at the Windows path `path` when it holds at most
// `limit` bytes; nothing when there is no such file. Throws FileReadError for
// a link, a folder, a pipe or device, a larger file, or one that cannot be
// opened or read.
std::optional<std::string> ReadSmallFile(const std::wstring& path, std::uint64_t limit);

}  // namespace FSUtilBase
