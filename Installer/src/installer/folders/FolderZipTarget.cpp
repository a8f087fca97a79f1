/*
 * Lets libzip write an archive through callbacks: FolderZipTarget hands it a Target as the state,
 * and Serve turns each command into calls on that target's file or folder. A write begins with a
 * new working file, goes on through Write and SeekWrite, and ends in Commit, which renames the
 * file, or in a rollback, which deletes it. Fail keeps the last error in the target until libzip
 * asks for it.
 */
#include "folders/FolderZipTarget.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handle_files.h>
#include <winsim/zip_library.h>

#include "fs/FileHandle.h"

namespace TrelisInstaller {
namespace {

using winsim::resource::Zip;

// The name the archive is written under until libzip commits it.
constexpr wchar_t kWorkingSuffix[] = L".part";
// WriteFile takes a 32-bit count, so longer data goes out in pieces of at most 1 GiB: 2.5 GiB
// takes at least three calls, for 1, 1 and 0.5 GiB.
constexpr zip_uint64_t kLargestWrite = 1u << 30;

// The state behind one source. Once the source is made libzip holds the only pointer to it, and
// ZIP_SOURCE_FREE deletes it.
struct Target {
  Target(FSUtilBase::FolderHandle where, std::wstring archive)
      : folder(std::move(where)), name(std::move(archive)) {}
  FSUtilBase::FolderHandle folder;
  std::wstring name;
  FSUtilBase::FileHandle file{INVALID_HANDLE_VALUE};  // the archive being written
  zip_error_t error{};
};

// Stores the error for ZIP_SOURCE_ERROR and returns the -1 that reports a failure to libzip.
zip_int64_t Fail(Target& target, int code, DWORD error) {
  Zip().error_set(&target.error, code, static_cast<int>(error));
  return -1;
}

// Deletes the archive being written, through its handle.
void Discard(Target& target) {
  // The mark takes effect when the handle closes, and setting it needs the DELETE access requested
  // in ZIP_SOURCE_BEGIN_WRITE.
  FILE_DISPOSITION_INFO disposition{TRUE};
  SetFileInformationByHandle(target.file.get(), FileDispositionInfo, &disposition, sizeof disposition);
  target.file.Close();
}

zip_int64_t Write(Target& target, const void* data, zip_uint64_t length) {
  const auto* bytes = static_cast<const char*>(data);
  for (zip_uint64_t done = 0; done < length;) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min(length - done, kLargestWrite));
    // A call that succeeds but writes nothing counts as a failure too, or the loop would never
    // end.
    if (!WriteFile(target.file.get(), bytes + done, chunk, &written, nullptr) || !written)
      return Fail(target, ZIP_ER_WRITE, GetLastError());
    done += written;
  }
  return static_cast<zip_int64_t>(length);
}

zip_int64_t SeekWrite(Target& target, void* data, zip_uint64_t length) {
  // The offset and its origin arrive in the data buffer, so one too short to hold them is refused
  // before it is read.
  if (length < sizeof(zip_source_args_seek_t)) return Fail(target, ZIP_ER_INVAL, 0);
  const auto* args = static_cast<const zip_source_args_seek_t*>(data);
  const DWORD method = args->whence == SEEK_SET   ? FILE_BEGIN
                       : args->whence == SEEK_CUR ? FILE_CURRENT
                                                  : FILE_END;
  LARGE_INTEGER distance{};
  distance.QuadPart = args->offset;
  return SetFilePointerEx(target.file.get(), distance, nullptr, method)
             ? 0
             : Fail(target, ZIP_ER_SEEK, GetLastError());
}

zip_int64_t Commit(Target& target) {
  // The contents are flushed to disk before the file takes the archive's name.
  if (!FlushFileBuffers(target.file.get())) {
    // Saved first, since the calls in Discard can overwrite the last error.
    const DWORD error = GetLastError();
    Discard(target);
    return Fail(target, ZIP_ER_WRITE, error);
  }
  if (const DWORD error = target.folder.MoveHere(target.file.get(), target.name); error != ERROR_SUCCESS) {
    Discard(target);
    return Fail(target, ZIP_ER_RENAME, error);
  }
  // ZIP_SOURCE_FREE deletes a file the target still holds, which by now would be the finished
  // archive.
  target.file.Close();
  return 0;
}

zip_int64_t Serve(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& target = *static_cast<Target*>(state);
  switch (command) {
    // ZIP_ER_READ with ENOENT tells libzip that no archive exists yet, so it starts an empty one.
    case ZIP_SOURCE_STAT:
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
      // The archive is always made anew: an earlier one is never read.
      return Fail(target, ZIP_ER_READ, ENOENT);
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_BEGIN_WRITE:
      // DELETE access lets Commit rename the file and Discard delete it through this handle.
      target.file = FSUtilBase::FileHandle(
          target.folder.RecreateEntry(target.name + kWorkingSuffix, GENERIC_WRITE | DELETE));
      return target.file.get() == INVALID_HANDLE_VALUE ? Fail(target, ZIP_ER_TMPOPEN, GetLastError()) : 0;
    case ZIP_SOURCE_WRITE:
      return Write(target, data, length);
    case ZIP_SOURCE_SEEK_WRITE:
      return SeekWrite(target, data, length);
    case ZIP_SOURCE_TELL_WRITE: {
      LARGE_INTEGER position{};
      // A move by zero from the current position reports the position and leaves it unchanged.
      return SetFilePointerEx(target.file.get(), LARGE_INTEGER{}, &position, FILE_CURRENT)
                 ? position.QuadPart
                 : Fail(target, ZIP_ER_TELL, GetLastError());
    }
    case ZIP_SOURCE_COMMIT_WRITE:
      return Commit(target);
    case ZIP_SOURCE_ROLLBACK_WRITE:
      Discard(target);
      return 0;
    case ZIP_SOURCE_REMOVE: {
      // An archive that is already gone counts as removed.
      const DWORD error = target.folder.DeleteEntry(target.name);
      return error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND ? 0 : Fail(target, ZIP_ER_REMOVE, error);
    }
    case ZIP_SOURCE_ERROR:
      return Zip().error_to_data(&target.error, data, length);
    case ZIP_SOURCE_FREE:
      if (target.file.get() != INVALID_HANDLE_VALUE) Discard(target);
      Zip().error_fini(&target.error);
      delete &target;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // The -1 ends the argument list; a command newly handled above has to be named here as well.
      return Zip().source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_SEEK,
          ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_BEGIN_WRITE,
          ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_COMMIT_WRITE,
          ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_REMOVE, -1);
    default:
      return Fail(target, ZIP_ER_OPNOTSUPP, 0);
  }
}

}  // namespace

zip_source_t* FolderZipTarget(FSUtilBase::FolderHandle folder, const std::wstring& name, zip_error_t* error) {
  auto target = std::make_unique<Target>(std::move(folder), name);
  Zip().error_init(&target->error);
  zip_source_t* made = Zip().source_function_create(&Serve, target.get(), error);
  // The unique_ptr still owns the target here and deletes it on return.
  if (!made) {
    Zip().error_fini(&target->error);
    return nullptr;
  }
  // From here on the source owns the target.
  target.release();
  return made;
}

}  // namespace TrelisInstaller
