// Deleting, creating, copying and moving files and folders by name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <set>
#include <string>

#include <winsim/errors.h>
#include <winsim/path_at.h>
#include <winsim/process.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "files_internal.h"
#include "pending_renames.h"

namespace winsim::files::detail {
namespace {

bool IsDirectoryLink(const fs::path& host) {
  const auto attributes = AttributesOf(host);
  return attributes && (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (*attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Tests only the read-only bit; RemoveDirectoryW has already made sure that the entry is a folder.
bool ReadOnlyFolder(const fs::path& host) {
  const auto attributes = AttributesOf(host);
  return attributes && (*attributes & FILE_ATTRIBUTE_READONLY);
}

// Callers read errno straight after a false result, so nothing that might change it may come in
// between.
bool Stat(const hostfile::PathAt& at, struct stat& st, bool follow) {
  return at.ok() && ::fstatat(at.dir(), at.name(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

// True means that the end of the input was reached. A short write continues from the first byte
// not yet written.
bool CopyBytes(int from, int to) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    for (ssize_t done = 0; done < n;) {
      const ssize_t written = ::write(to, buffer + done, static_cast<size_t>(n - done));
      if (written < 0 && errno != EINTR) return false;
      if (written > 0) done += written;
    }
  }
}

// Copies a file's bytes to a temporary file beside `target`, then renames it into place.
bool CopyContent(const fs::path& source, const fs::path& target, const struct stat& sourceStat) {
  const hostfile::PathAt from(source);
  if (!from.ok()) return FailWithErrno(errno, source);
  const hostfile::Descriptor in(::openat(from.dir(), from.name(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in.ok()) return FailWithErrno(errno, source);
  const hostfile::Descriptor folder = hostfile::OpenFolderAt(AT_FDCWD, target.parent_path().native(), O_PATH);
  if (!folder.ok()) return FailWithErrno(errno, target);
  const std::string name = target.filename().string();
  // The temporary file lies in the target's own folder so that renameat stays on one file system
  // and replaces the target in a single step: a failed copy leaves the old target whole. The
  // process id keeps the names of different processes apart.
  const std::string temp = ".~copy-" + name + "-" + std::to_string(::getpid());
  bool copied = false;
  {
    const hostfile::Descriptor out(
        ::openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    const struct timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
    if (out.ok()) KeepCreator(out.get());
    // The times are set after the bytes, since writing would move the modification time again. The
    // mode comes last and loses its type bits: 0100444 becomes 0444, so a copy of a read-only file
    // is read-only too.
    copied = out.ok() && CopyBytes(in.get(), out.get()) && ::futimens(out.get(), times) == 0 &&
             ::fchmod(out.get(), sourceStat.st_mode & 07777) == 0;
  }
  if (!copied || ::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) != 0) {
    // Saved first, because unlinkat may overwrite errno.
    const int err = errno;
    ::unlinkat(folder.get(), temp.c_str(), 0);
    return FailWithErrno(err, target);
  }
  return true;
}

}  // namespace

// The paths are turned into MetadataKey form, the same form DeleteFileW looks up. A path that does
// not resolve is left out, and an exception ends the walk with the names gathered so far.
std::set<std::string> RunningImages() {
  std::set<std::string> images;
  const auto add = [&images](const std::wstring& windowsPath) {
    if (const auto path = Resolve(windowsPath)) images.insert(MetadataKey(*path));
  };
  try {
    for (const auto& process : winsim::process::ListProcesses()) {
      add(process.imagePath);
      for (const auto& module : process.modules) add(module);
    }
  } catch (const std::exception&) {
    // An unreadable process table holds no running program.
  }
  return images;
}

}  // namespace winsim::files::detail

using namespace winsim::files::detail;
using winsim::hostfile::PathAt;

BOOL DeleteFileW(LPCWSTR fileName) {
  if (!fileName) return Fail(ERROR_INVALID_PARAMETER);
  const auto host = Resolve(fileName);
  if (!host) return FALSE;
  if (WriteDenied(fileName)) return FALSE;
  MachineLock lock;
  const PathAt at(*host);
  struct stat st;
  // Links are not followed, so deleting a file link removes the link and leaves its target.
  if (!Stat(at, st, false)) return FailWithErrno(errno, *host);
  // Folders and folder links are left to RemoveDirectoryW.
  if (S_ISDIR(st.st_mode) || (S_ISLNK(st.st_mode) && IsDirectoryLink(*host)))
    return Fail(ERROR_ACCESS_DENIED);
  if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
  if (!SharingAllows(*host, kDeleteAccess, kShareAll)) return Fail(ERROR_SHARING_VIOLATION);
  // Asked last, as it walks every listed process and its modules.
  if (S_ISREG(st.st_mode) && RunningImages().contains(MetadataKey(*host))) return Fail(ERROR_ACCESS_DENIED);
  if (::unlinkat(at.dir(), at.name(), 0) != 0) return FailWithErrno(errno, *host);
  // Without this, a later file of the same name would take over the stored attributes and creation
  // time.
  ForgetMetadata(*host);
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES) {
  if (!pathName) return Fail(ERROR_INVALID_PARAMETER);
  const auto host = Resolve(pathName);
  if (!host) return FALSE;
  if (WriteDenied(pathName)) return FALSE;
  MachineLock lock;
  const PathAt at(*host);
  // mkdirat itself finds out whether the name is taken, so no separate check can go stale before
  // the folder is made.
  if (!at.ok() || ::mkdirat(at.dir(), at.name(), 0777) != 0) {
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    return FailWithErrno(errno, *host);
  }
  const winsim::hostfile::Descriptor made(
      ::openat(at.dir(), at.name(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (made.ok()) KeepCreator(made.get());
  // Clears what an earlier entry of this name may have left behind.
  ForgetMetadata(*host);
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR pathName) {
  if (!pathName) return Fail(ERROR_INVALID_PARAMETER);
  const auto host = Resolve(pathName);
  if (!host) return FALSE;
  if (WriteDenied(pathName)) return FALSE;
  MachineLock lock;
  const PathAt at(*host);
  struct stat st;
  if (!Stat(at, st, false)) return FailWithErrno(errno, *host);
  if (S_ISLNK(st.st_mode)) {
    // A folder link goes alone; what it points to stays.
    if (!IsDirectoryLink(*host)) return Fail(ERROR_DIRECTORY);
    if (::unlinkat(at.dir(), at.name(), 0) != 0) return FailWithErrno(errno, *host);
    ForgetMetadata(*host);
    return TRUE;
  }
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  if (ReadOnlyFolder(*host)) return Fail(ERROR_ACCESS_DENIED);
  if (!SharingAllows(*host, kDeleteAccess, kShareAll)) return Fail(ERROR_SHARING_VIOLATION);
  if (::unlinkat(at.dir(), at.name(), AT_REMOVEDIR) != 0)
    return FailWithErrno(errno == EEXIST ? ENOTEMPTY : errno, *host);
  ForgetMetadata(*host);
  return TRUE;
}

BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists) {
  if (!existingFileName || !newFileName) return Fail(ERROR_INVALID_PARAMETER);
  const auto source = Resolve(existingFileName);
  if (!source) return FALSE;
  const auto target = Resolve(newFileName);
  if (!target) return FALSE;
  if (WriteDenied(newFileName)) return FALSE;
  MachineLock lock;
  struct stat sourceStat;
  if (!Stat(PathAt(*source), sourceStat, true)) return FailWithErrno(errno, *source);
  if (S_ISDIR(sourceStat.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  // The copy reads the source and tolerates only other readers, so a source that is open for
  // writing is refused.
  if (!SharingAllows(*source, kReadAccess, FILE_SHARE_READ)) return Fail(ERROR_SHARING_VIOLATION);
  struct stat targetStat;
  if (Stat(PathAt(*target), targetStat, true)) {
    if (failIfExists) return Fail(ERROR_FILE_EXISTS);
    if (S_ISDIR(targetStat.st_mode) || !(targetStat.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
    // A share mode of 0 tolerates no other open handle on a target about to be replaced.
    if (!SharingAllows(*target, kWriteAccess, 0)) return Fail(ERROR_SHARING_VIOLATION);
  } else if (errno != ENOENT) {
    return FailWithErrno(errno, *target);
  } else if (struct stat parent;
             !Stat(PathAt(target->parent_path()), parent, true) || !S_ISDIR(parent.st_mode)) {
    return Fail(ERROR_PATH_NOT_FOUND);
  }
  // The whole source size must fit even when a target is replaced, since the old target and the
  // temporary copy exist side by side until the rename. A size equal to the free space still fits.
  if (const auto free = DeclaredFreeBytes(*target);
      free && static_cast<ULONGLONG>(sourceStat.st_size) > *free)
    return Fail(ERROR_DISK_FULL);
  if (!CopyContent(*source, *target, sourceStat)) return FALSE;
  Metadata meta;
  meta.attributes =
      (ReadMetadata(*source).attributes.value_or(0) & kMetadataAttributes) | FILE_ATTRIBUTE_ARCHIVE;
  // Drops the replaced file's metadata, creation time included. A new entry is written only when
  // the source had attributes beyond the archive bit.
  ForgetMetadata(*target);
  if (*meta.attributes != FILE_ATTRIBUTE_ARCHIVE) WriteMetadata(*target, meta);
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) {
  if (!existingFileName) return Fail(ERROR_INVALID_PARAMETER);
  // Comes before the check of the new name, so that ScheduleAtRestart also receives a null one.
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return ScheduleAtRestart(existingFileName, newFileName, flags);
  if (!newFileName) return Fail(ERROR_INVALID_PARAMETER);
  const auto source = Resolve(existingFileName);
  if (!source) return FALSE;
  auto target = Resolve(newFileName);
  if (!target) return FALSE;
  if (WriteDenied(existingFileName) || WriteDenied(newFileName)) return FALSE;
  MachineLock lock;
  const PathAt from(*source);
  struct stat sourceStat;
  // Not followed, so a link is moved as a link.
  if (!Stat(from, sourceStat, false)) return FailWithErrno(errno, *source);
  const bool sourceIsFolder = S_ISDIR(sourceStat.st_mode);
  if (sourceIsFolder && HasOpenEntriesBelow(*source)) return Fail(ERROR_ACCESS_DENIED);
  if (!SharingAllows(*source, kDeleteAccess, kShareAll)) return Fail(ERROR_SHARING_VIOLATION);
  struct stat targetStat;
  if (Stat(PathAt(*target), targetStat, false)) {
    // The same inode on the same device means that the new name resolved to the source itself, as
    // when a.txt becomes A.TXT. The target is then rebuilt with the caller's spelling.
    if (targetStat.st_ino == sourceStat.st_ino && targetStat.st_dev == sourceStat.st_dev) {
      // Only the letter case changes.
      target = target->parent_path() / winsim::ToUtf8(winsim::winpath::FileName(newFileName));
    } else {
      if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
      if (sourceIsFolder || S_ISDIR(targetStat.st_mode) ||
          (S_ISREG(targetStat.st_mode) && !(targetStat.st_mode & S_IWUSR)))
        return Fail(ERROR_ACCESS_DENIED);
      if (!SharingAllows(*target, kDeleteAccess, kShareAll)) return Fail(ERROR_SHARING_VIOLATION);
    }
  } else if (errno != ENOENT) {
    return FailWithErrno(errno, *target);
  }
  // Drives are volumes of their own even where their folders share one host file system.
  const bool sameDrive = winsim::winpath::DriveLetter(FullPath(existingFileName)) ==
                         winsim::winpath::DriveLetter(FullPath(newFileName));
  const PathAt to(*target);
  // A move from C: to D: skips the rename even where the host could do it, and a rename that fails
  // with EXDEV takes the same route. Only regular files are copied, and only with
  // MOVEFILE_COPY_ALLOWED; folders and links give ERROR_NOT_SAME_DEVICE.
  if (!sameDrive || !to.ok() || ::renameat(from.dir(), from.name(), to.dir(), to.name()) != 0) {
    if (sameDrive && errno != EXDEV) return FailWithErrno(errno, *target);
    if (!(flags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(sourceStat.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
    // The source is removed only after the copy is in place, so a failed copy loses nothing.
    if (!CopyContent(*source, *target, sourceStat)) return FALSE;
    ::unlinkat(from.dir(), from.name(), 0);
  }
  MoveMetadata(*source, *target);
  return TRUE;
}
