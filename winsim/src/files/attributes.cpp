// Attributes of files and folders by name.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <winsim/errors.h>
#include <winsim/path_at.h>

#include "end_traps.h"
#include "files_internal.h"
#include "swap_traps.h"

using namespace winsim::files::detail;

// Directories take an extra step: the two Spring calls get the name as the caller wrote it, and
// they run after the inner block has released the machine lock. Moving them into that block would
// run them with the lock held.
DWORD GetFileAttributesW(LPCWSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  const auto host = Resolve(fileName);
  if (!host) return INVALID_FILE_ATTRIBUTES;
  std::optional<DWORD> attributes;
  {
    MachineLock lock;
    attributes = AttributesOf(*host);
    if (!attributes) {
      FailWithErrno(errno, *host);
      return INVALID_FILE_ATTRIBUTES;
    }
  }
  if (*attributes & FILE_ATTRIBUTE_DIRECTORY) {
    SpringEndTrap(fileName);
    SpringSwapTrap(fileName);
  }
  return *attributes;
}

BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel, LPVOID fileInformation) {
  if (!fileName || !fileInformation || infoLevel != GetFileExInfoStandard)
    return Fail(ERROR_INVALID_PARAMETER);
  const auto host = Resolve(fileName);
  if (!host) return FALSE;
  MachineLock lock;
  const auto info = InfoOf(*host);
  if (!info) return FailWithErrno(errno, *host);
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(fileInformation);
  data->dwFileAttributes = info->attributes;
  data->ftCreationTime = info->creation;
  data->ftLastAccessTime = info->lastAccess;
  data->ftLastWriteTime = info->lastWrite;
  // The 64-bit size is split into halves: 0x100000005 gives 1 in the high part and 5 in the low
  // part.
  data->nFileSizeHigh = static_cast<DWORD>(info->size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(info->size & 0xFFFFFFFF);
  return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR fileName, DWORD fileAttributes) {
  if (!fileName) return Fail(ERROR_INVALID_PARAMETER);
  const auto host = Resolve(fileName);
  if (!host) return FALSE;
  MachineLock lock;
  const winsim::hostfile::PathAt at(*host);
  struct stat st;
  if (!at.ok() || ::fstatat(at.dir(), at.name(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return FailWithErrno(errno, *host);
  Metadata meta = ReadMetadata(*host);
  if (S_ISREG(st.st_mode)) {
    // Clearing read-only gives write permission to the owner, and to the group only if it can
    // read: 0444 becomes 0664, 0400 becomes 0600. Setting it takes write permission from everyone,
    // so 0664 becomes 0444.
    const mode_t writable = S_IWUSR | (st.st_mode & S_IRGRP ? S_IWGRP : 0);
    const mode_t mode = (fileAttributes & FILE_ATTRIBUTE_READONLY)
                            ? st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)
                            : st.st_mode | writable;
    // The mask strips the file type bits that st_mode carries, leaving only permission bits for
    // fchmodat.
    if (mode != st.st_mode && ::fchmodat(at.dir(), at.name(), mode & 07777, 0) != 0)
      return FailWithErrno(errno, *host);
    meta.attributes = fileAttributes & kMetadataAttributes;
  } else {
    // A directory keeps its read-only flag in the metadata, where InfoAt looks for it; a regular
    // file's flag lives in its mode bits instead.
    meta.attributes =
        fileAttributes & (kMetadataAttributes | (S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_READONLY : 0));
  }
  WriteMetadata(*host, meta);
  return TRUE;
}

BOOL PathFileExistsW(LPCWSTR path) {
  if (!path) return FALSE;
  const auto host = Resolve(path);
  if (!host) return FALSE;
  const winsim::hostfile::PathAt at(*host);
  struct stat st;
  // Flag 0 follows symbolic links, so a link whose target is gone does not exist here, although
  // GetFileAttributesW still reports the link itself.
  if (at.ok() && ::fstatat(at.dir(), at.name(), &st, 0) == 0) return TRUE;
  FailWithErrno(errno, *host);
  return FALSE;
}
