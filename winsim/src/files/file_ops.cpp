// Deleting, creating, copying and moving files and folders by name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include <winsim/errors.h>
#include <winsim/process.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "files_internal.h"
#include "pending_renames.h"

namespace winsim::files::detail {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool IsDirectoryLink(const fs::path& host) {
  const auto attributes = AttributesOf(host);
  return attributes && (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (*attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// True when a live process of the machine runs the file or has it loaded.
bool IsRunningImage(const fs::path& host) {
  const fs::path target = host.lexically_normal();
  auto same = [&target](const std::wstring& windowsPath) {
    const auto path = Resolve(windowsPath);
    return path && path->lexically_normal() == target;
  };
  try {
    for (const auto& process : winsim::process::ListProcesses()) {
      if (same(process.imagePath)) return true;
      for (const auto& module : process.modules)
        if (same(module)) return true;
    }
  } catch (const std::exception&) {
    // An unreadable process table holds no running program.
  }
  return false;
}

bool ReadOnlyFolder(const fs::path& host) {
  const auto attributes = AttributesOf(host);
  return attributes && (*attributes & FILE_ATTRIBUTE_READONLY);
}

// Copies a file's bytes to a temporary file beside `target`, then renames it into place.
bool CopyContent(const fs::path& source, const fs::path& target, const struct stat& sourceStat) {
  const fs::path temp =
      target.parent_path() / (".~copy-" + target.filename().string() + "-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    const int err = ec.value();
    fs::remove(temp, ec);
    return FailWithErrno(err, target);
  }
  const struct timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
  ::utimensat(AT_FDCWD, temp.c_str(), times, 0);
  ::chmod(temp.c_str(), sourceStat.st_mode & 07777);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return FailWithErrno(err, target);
  }
  return true;
}

}  // namespace
}  // namespace winsim::files::detail

using namespace winsim::files::detail;

BOOL DeleteFileW(LPCWSTR fileName) {
  if (!fileName) return Fail(ERROR_INVALID_PARAMETER);
  const auto host = Resolve(fileName);
  if (!host) return FALSE;
  if (WriteDenied(fileName)) return FALSE;
  MachineLock lock;
  struct stat st;
  if (::lstat(host->c_str(), &st) != 0) return FailWithErrno(errno, *host);
  if (S_ISDIR(st.st_mode) || (S_ISLNK(st.st_mode) && IsDirectoryLink(*host)))
    return Fail(ERROR_ACCESS_DENIED);
  if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
  if (!SharingAllows(*host, kDeleteAccess, kShareAll)) return Fail(ERROR_SHARING_VIOLATION);
  if (S_ISREG(st.st_mode) && IsRunningImage(*host)) return Fail(ERROR_ACCESS_DENIED);
  if (::unlink(host->c_str()) != 0) return FailWithErrno(errno, *host);
  ForgetMetadata(*host);
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES) {
  if (!pathName) return Fail(ERROR_INVALID_PARAMETER);
  const auto host = Resolve(pathName);
  if (!host) return FALSE;
  if (WriteDenied(pathName)) return FALSE;
  MachineLock lock;
  if (::mkdir(host->c_str(), 0777) != 0) {
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    return FailWithErrno(errno, *host);
  }
  ForgetMetadata(*host);
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR pathName) {
  if (!pathName) return Fail(ERROR_INVALID_PARAMETER);
  const auto host = Resolve(pathName);
  if (!host) return FALSE;
  if (WriteDenied(pathName)) return FALSE;
  MachineLock lock;
  struct stat st;
  if (::lstat(host->c_str(), &st) != 0) return FailWithErrno(errno, *host);
  if (S_ISLNK(st.st_mode)) {
    // A folder link goes alone; what it points to stays.
    if (!IsDirectoryLink(*host)) return Fail(ERROR_DIRECTORY);
    if (::unlink(host->c_str()) != 0) return FailWithErrno(errno, *host);
    ForgetMetadata(*host);
    return TRUE;
  }
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  if (ReadOnlyFolder(*host)) return Fail(ERROR_ACCESS_DENIED);
  if (!SharingAllows(*host, kDeleteAccess, kShareAll)) return Fail(ERROR_SHARING_VIOLATION);
  if (::rmdir(host->c_str()) != 0) return FailWithErrno(errno == EEXIST ? ENOTEMPTY : errno, *host);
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
  if (::stat(source->c_str(), &sourceStat) != 0) return FailWithErrno(errno, *source);
  if (S_ISDIR(sourceStat.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (!SharingAllows(*source, kReadAccess, FILE_SHARE_READ)) return Fail(ERROR_SHARING_VIOLATION);
  struct stat targetStat;
  if (::stat(target->c_str(), &targetStat) == 0) {
    if (failIfExists) return Fail(ERROR_FILE_EXISTS);
    if (S_ISDIR(targetStat.st_mode) || !(targetStat.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
    if (!SharingAllows(*target, kWriteAccess, 0)) return Fail(ERROR_SHARING_VIOLATION);
  } else if (errno != ENOENT) {
    return FailWithErrno(errno, *target);
  } else if (struct stat parent;
             ::stat(target->parent_path().c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)) {
    return Fail(ERROR_PATH_NOT_FOUND);
  }
  if (const auto free = DeclaredFreeBytes(*target);
      free && static_cast<ULONGLONG>(sourceStat.st_size) > *free)
    return Fail(ERROR_DISK_FULL);
  if (!CopyContent(*source, *target, sourceStat)) return FALSE;
  Metadata meta;
  meta.attributes =
      (ReadMetadata(*source).attributes.value_or(0) & kMetadataAttributes) | FILE_ATTRIBUTE_ARCHIVE;
  ForgetMetadata(*target);
  if (*meta.attributes != FILE_ATTRIBUTE_ARCHIVE) WriteMetadata(*target, meta);
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) {
  if (!existingFileName) return Fail(ERROR_INVALID_PARAMETER);
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return ScheduleAtRestart(existingFileName, newFileName, flags);
  if (!newFileName) return Fail(ERROR_INVALID_PARAMETER);
  const auto source = Resolve(existingFileName);
  if (!source) return FALSE;
  auto target = Resolve(newFileName);
  if (!target) return FALSE;
  if (WriteDenied(existingFileName) || WriteDenied(newFileName)) return FALSE;
  MachineLock lock;
  struct stat sourceStat;
  if (::lstat(source->c_str(), &sourceStat) != 0) return FailWithErrno(errno, *source);
  const bool sourceIsFolder = S_ISDIR(sourceStat.st_mode);
  if (sourceIsFolder && HasOpenEntriesBelow(*source)) return Fail(ERROR_ACCESS_DENIED);
  if (!SharingAllows(*source, kDeleteAccess, kShareAll)) return Fail(ERROR_SHARING_VIOLATION);
  struct stat targetStat;
  if (::lstat(target->c_str(), &targetStat) == 0) {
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
  if (!sameDrive || ::rename(source->c_str(), target->c_str()) != 0) {
    if (sameDrive && errno != EXDEV) return FailWithErrno(errno, *target);
    if (!(flags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(sourceStat.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
    if (!CopyContent(*source, *target, sourceStat)) return FALSE;
    ::unlink(source->c_str());
  }
  MoveMetadata(*source, *target);
  return TRUE;
}
