// The one way to read a file that someone else may have written, whole or
// piece by piece: a settings document, a cache, a backup of undelivered
// documents, a crash dump. Only a regular file is read (a link, folder, pipe
// or device is refused, and opening never blocks), and no more than the limit of its kind plus one byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "fs/FileHandle.h"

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

// The same file read piece by piece, for a reader that passes the bytes on
// and never holds them whole.
class BoundedFileReader {
 public:
  // The file at the Windows path `path`, opened under the checks of
  // ReadSmallFile; nothing when there is no such file. Throws FileReadError
  // for what ReadSmallFile refuses.
  static std::optional<BoundedFileReader> Open(const std::wstring& path, std::uint64_t limit,
                                               FileOwners owners = FileOwners::Anyone);
  // The file's size when it was opened.
  std::uint64_t Size() const { return size_; }
  // The next bytes of the file into `buffer`, at most `size`; 0 at its end.
  // Throws FileReadError when a read fails or the file grows past the limit.
  std::size_t Read(char* buffer, std::size_t size);
  // The rest of the file; throws as Read does.
  std::string ReadRest();
  // The open file, for a look at its owner or list: those of the very bytes read.
  HANDLE Handle() const { return file_.get(); }

 private:
  BoundedFileReader(std::wstring path, FileHandle file, std::uint64_t size, std::uint64_t limit)
      : path_(std::move(path)), file_(std::move(file)), size_(size), limit_(limit) {}

  std::wstring path_;
  FileHandle file_;
  std::uint64_t size_;
  std::uint64_t limit_;
  std::uint64_t read_ = 0;
};

}  // namespace FSUtilBase
