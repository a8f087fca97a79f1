// Drives: their types and their space.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>

#include <winsim/errors.h>
#include <winsim/machine.h>
#include <winsim/path_at.h>
#include <winsim/winpath.h>

#include "files_internal.h"

using namespace winsim::files::detail;

// Each drive adds four characters, its letter, a colon, a backslash and a null, and one more null
// closes the list. With drives C and D the strings take 8 characters: a buffer of 9 or more is
// filled and 8 is returned, while a smaller or null buffer stays untouched and 9, the size needed,
// is returned.
DWORD GetLogicalDriveStringsW(DWORD bufferLength, LPWSTR buffer) {
  std::wstring letters;
  for (const winsim::Drive& drive : winsim::Machine::Current().Drives()) letters += drive.letter;
  std::sort(letters.begin(), letters.end());
  std::wstring strings;
  for (wchar_t letter : letters) strings += std::wstring(1, letter) + L":\\" + L'\0';
  const auto length = static_cast<DWORD>(strings.size());
  if (!buffer || bufferLength <= length) return length + 1;
  strings.copy(buffer, length);
  buffer[length] = L'\0';
  return length;
}

UINT GetDriveTypeW(LPCWSTR rootPathName) {
  std::wstring root;
  if (rootPathName) {
    root = rootPathName;
  } else {
    wchar_t cwd[MAX_PATH];
    if (GetCurrentDirectoryW(MAX_PATH, cwd) == 0) return DRIVE_NO_ROOT_DIR;
    // A null root stands for the current directory's drive, so "C:\Users\x" is cut to "C:\".
    root = std::wstring(cwd).substr(0, 3);
  }
  const wchar_t letter = winsim::winpath::DriveLetter(root);
  // Passes "C:" and "C:\" but not "C:\Users": text beyond the third character means the path is no
  // root.
  if (!letter || root.size() > 3 || (root.size() == 3 && !winsim::winpath::IsSeparator(root[2])))
    return DRIVE_NO_ROOT_DIR;
  // Z is answered before the machine's drives are searched, so it is a fixed drive whether or not
  // one is declared.
  if (letter == L'Z') return DRIVE_FIXED;
  const winsim::Drive* drive = winsim::Machine::Current().FindDrive(letter);
  if (!drive) return DRIVE_NO_ROOT_DIR;
  switch (drive->type) {
    case winsim::DriveType::Fixed:
      return DRIVE_FIXED;
    case winsim::DriveType::Removable:
      return DRIVE_REMOVABLE;
    case winsim::DriveType::CdRom:
      return DRIVE_CDROM;
  }
  return DRIVE_UNKNOWN;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes) {
  if (InjectedFailure("GetDiskFreeSpaceExW")) return FALSE;
  const auto host = Resolve(directoryName ? directoryName : L".");
  if (!host) return FALSE;
  const winsim::hostfile::PathAt at(*host);
  // O_PATH is enough for fstat and fstatvfs and needs no read permission on the folder itself.
  const winsim::hostfile::Descriptor entry(at.ok() ? ::openat(at.dir(), at.name(), O_PATH | O_CLOEXEC) : -1);
  struct stat st;
  if (!entry.ok() || ::fstat(entry.get(), &st) != 0) return FailWithErrno(errno, *host);
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  ULONGLONG total = 0, free = 0, available = 0;
  const wchar_t letter = winsim::winpath::DriveLetter(FullPath(directoryName ? directoryName : L"."));
  const winsim::Drive* drive = winsim::Machine::Current().FindDrive(letter);
  if (drive && drive->capacity) {
    total = *drive->capacity;
    const ULONGLONG used = TreeSize(drive->folder);
    // A declared capacity of 1000 with 300 bytes in the drive's folder leaves 700. When the folder
    // holds 1200 the answer is 0, as the unsigned subtraction would wrap round to a huge number.
    free = available = used >= total ? 0 : total - used;
  } else {
    struct statvfs vfs;
    if (::fstatvfs(entry.get(), &vfs) != 0) return FailWithErrno(errno, *host);
    total = static_cast<ULONGLONG>(vfs.f_blocks) * vfs.f_frsize;
    free = static_cast<ULONGLONG>(vfs.f_bfree) * vfs.f_frsize;
    // f_bavail leaves out the blocks the host reserves for privileged users, so this can be less
    // than the free total.
    available = static_cast<ULONGLONG>(vfs.f_bavail) * vfs.f_frsize;
  }
  if (freeBytesAvailableToCaller) freeBytesAvailableToCaller->QuadPart = available;
  if (totalNumberOfBytes) totalNumberOfBytes->QuadPart = total;
  if (totalNumberOfFreeBytes) totalNumberOfFreeBytes->QuadPart = free;
  return TRUE;
}
