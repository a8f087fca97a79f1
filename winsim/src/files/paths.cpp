// Path names and the current folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <winsim/errors.h>
#include <winsim/machine.h>
#include <winsim/path_at.h>
#include <winsim/winpath.h>

#include "files_internal.h"

using namespace winsim::files::detail;

namespace {

// The path as given once it names an existing entry: there are no 8.3 names to expand.
DWORD SamePathIfExists(LPCWSTR path, LPWSTR buffer, DWORD bufferLength) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto host = Resolve(path);
  if (!host) return 0;
  const winsim::hostfile::PathAt at(*host);
  struct stat st;
  // The last component is not followed, so a link whose target is gone still counts as existing.
  if (!at.ok() || ::fstatat(at.dir(), at.name(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    FailWithErrno(errno, *host);
    return 0;
  }
  return CopyOut(path, buffer, bufferLength);
}

}  // namespace

// Works on the text of the name and does not ask whether the entry exists.
DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::wstring full = FullPath(fileName);
  const std::wstring_view given(fileName);
  const bool trailing = winsim::winpath::IsSeparator(given.back());
  if (trailing && full.size() > 3) full += L'\\';
  const DWORD result = CopyOut(full, buffer, bufferLength);
  if (filePart) {
    *filePart = nullptr;
    // A result below bufferLength means the text was copied; otherwise buffer holds no name to
    // point into. In C:\a\b.txt the last separator is at index 4, so filePart points to index 5,
    // the start of b.txt.
    if (result < bufferLength && !trailing && full.size() > 3) *filePart = buffer + full.rfind(L'\\') + 1;
  }
  return result;
}

DWORD GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD bufferLength) {
  return SamePathIfExists(shortPath, longPath, bufferLength);
}

DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD bufferLength) {
  return SamePathIfExists(longPath, shortPath, bufferLength);
}

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (ec) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  return CopyOut(winsim::Machine::Current().WindowsPath(cwd), buffer, bufferLength);
}

BOOL SetCurrentDirectoryW(LPCWSTR pathName) {
  if (!pathName) return Fail(ERROR_INVALID_PARAMETER);
  const auto host = Resolve(pathName);
  if (!host) return FALSE;
  const winsim::hostfile::PathAt at(*host);
  // Checking and entering through one descriptor ensures that the folder tested is the folder
  // entered, even if the name changes meanwhile. O_PATH needs no read permission on the folder,
  // and a link to a folder is followed.
  const winsim::hostfile::Descriptor folder(at.ok() ? ::openat(at.dir(), at.name(), O_PATH | O_CLOEXEC) : -1);
  struct stat st;
  if (!folder.ok() || ::fstat(folder.get(), &st) != 0) return FailWithErrno(errno, *host);
  // O_PATH opens plain files too, so the type has to be tested here to report ERROR_DIRECTORY.
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  // The current folder belongs to the whole process, so this affects relative paths in all its
  // threads.
  if (::fchdir(folder.get()) != 0) return FailWithErrno(errno, *host);
  return TRUE;
}
