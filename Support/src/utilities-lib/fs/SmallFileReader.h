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

// Whose files a reader takes. An elevated reader of a folder every user may
// write takes only files an administrator or the system made: a standard
// user's file there is no document of the product's.
enum class FileOwners { Anyone, AdministratorsOrSystem };

// The bytes of the file at the Windows path `path` when it holds at most
// `limit` bytes; nothing when there is no such file. Throws FileReadError for
// a link, a folder, a pipe or device, a file of more than one name, a larger
// file, one of another owner than `owners` allows, or one that cannot be
// opened or read.
std::optional<std::string> ReadSmallFile(const std::wstring& path, std::uint64_t limit,
                                         FileOwners owners = FileOwners::Anyone);

}  // namespace FSUtilBase
