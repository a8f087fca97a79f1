/*
 * Reads files under a size limit. Open makes its checks on the opened handle before a byte is
 * read, so they hold for the file that is then read, whatever its path leads to later. Read counts
 * the bytes and enforces the limit again, ReadRest repeats it to the end, and ReadSmallFile joins
 * the two. A missing file gives an empty optional; other failures throw FileReadError.
 */
#include "fs/SmallFileReader.h"

#include <algorithm>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "fs/FolderHandle.h"
#include "security/AdministratorsOnly.h"

namespace FSUtilBase {
namespace {

// Also keeps the size passed to ReadFile within a DWORD, however large the caller's buffer.
constexpr DWORD kReadChunk = 64 * 1024;

[[noreturn]] void FailRead(const std::wstring& path, const std::string& why) {
  throw FileReadError(winsim::ToUtf8(path) + " " + why);
}

[[noreturn]] void FailReadWithError(const std::wstring& path, const char* what, DWORD error) {
  FailRead(path, std::string(what) + " (error " + std::to_string(error) + ")");
}

std::string TooLarge(std::uint64_t limit) {
  return "is larger than " + std::to_string(limit) + " bytes";
}

}  // namespace

std::optional<BoundedFileReader> BoundedFileReader::Open(const std::wstring& path, std::uint64_t limit,
                                                         FileOwners owners) {
  // The folder is opened once without passing a link, and the file (the link
  // itself, never what it points to) relative to it: a folder swapped for a
  // link after it was opened is not followed.
  const std::wstring full = winsim::winpath::Normalize(path);
  // Optional so that the handle can be opened inside the try and still be used after it.
  std::optional<FolderHandle> folder;
  try {
    folder.emplace(FolderHandle::Open(winsim::winpath::Parent(full)));
  } catch (const LinkedPathError&) {
    FailRead(path, "passes through a link, not read");
  } catch (const FileLayerError& error) {
    if (error.error() == ERROR_FILE_NOT_FOUND || error.error() == ERROR_PATH_NOT_FOUND) return std::nullopt;
    FailReadWithError(path, "cannot be opened", error.error());
  }
  FileHandle file(folder->OpenEntry(winsim::winpath::FileName(full), GENERIC_READ));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    FailReadWithError(path, "cannot be opened", error);
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) FailRead(path, "is a pipe or device, not read");
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file.get(), &information))
    FailReadWithError(path, "cannot be read", GetLastError());
  // Tested before the folder attribute, as a junction carries both and should be reported as a
  // link.
  if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) FailRead(path, "is a link, not read");
  if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) FailRead(path, "is a folder");
  // Any user may make a second name for a file only administrators may read.
  if (information.nNumberOfLinks != 1) FailRead(path, "has more than one name, not read");
  if (owners == FileOwners::AdministratorsOrSystem && !OwnedByAdministratorsOrSystem(file.get()))
    FailRead(path, "is not owned by an administrator or the system, not read");
  // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301. The widening has to
  // come before the shift.
  const std::uint64_t size = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  // A file of exactly `limit` bytes passes.
  if (size > limit) FailRead(path, TooLarge(limit));
  return BoundedFileReader(path, std::move(file), size, limit);
}

std::size_t BoundedFileReader::Read(char* buffer, std::size_t size) {
  DWORD read = 0;
  const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, kReadChunk));
  if (!ReadFile(file_.get(), buffer, wanted, &read, nullptr))
    FailReadWithError(path_, "cannot be read", GetLastError());
  // The file may grow while it is read: one byte past the limit is enough to refuse it.
  read_ += read;
  // With a limit of 100, a file that grew from 80 to 150 bytes passes Open, but a 64 KiB read
  // brings `read_` to 150 and throws.
  if (read_ > limit_) FailRead(path_, TooLarge(limit_));
  return read;
}

std::string BoundedFileReader::ReadRest() {
  // std::min keeps the unsigned subtraction from wrapping when the file has grown: size 100 with
  // 30 read reserves 71 bytes, with 120 read just 1.
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size_ - std::min(read_, size_)) + 1);
  // The loop ends at the read that returns 0, not at `size_`, so bytes added since Open are
  // included up to the limit.
  std::string chunk(kReadChunk, '\0');
  while (const std::size_t read = Read(chunk.data(), chunk.size())) bytes.append(chunk.data(), read);
  return bytes;
}

std::optional<std::string> ReadSmallFile(const std::wstring& path, std::uint64_t limit, FileOwners owners) {
  std::optional<BoundedFileReader> file = BoundedFileReader::Open(path, limit, owners);
  // Nothing means no such file; an empty file gives an empty string.
  if (!file) return std::nullopt;
  return file->ReadRest();
}

}  // namespace FSUtilBase
