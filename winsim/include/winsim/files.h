// Files, folders, links and drives of the simulated machine.
//
// Windows paths are mapped to host paths through the machine (machine.h); the
// 32-bit process sees C:\Windows\System32 redirected to SysWOW64 unless it has
// switched redirection off. Share modes of open files hold between all
// processes of one machine. Windows attributes that the host cannot keep
// (hidden, system, archive, a folder's read-only flag, a creation time that was
// set) are kept as machine metadata under <root>/system/files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <winsim/registry.h>  // the standard and generic access rights
#include <winsim/types.h>

// Only ever passed as a null pointer by this program; defined where security is.
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

// Access rights of files.
inline constexpr DWORD FILE_READ_DATA = 0x0001;
inline constexpr DWORD FILE_WRITE_DATA = 0x0002;
inline constexpr DWORD FILE_APPEND_DATA = 0x0004;
inline constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;
inline constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;

// Share modes.
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

// Creation dispositions.
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

// Attributes and flags.
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr DWORD FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x2000;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
// Opens a link itself rather than what it points to.
inline constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;

inline constexpr DWORD IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003;
inline constexpr DWORD IO_REPARSE_TAG_SYMLINK = 0xA000000C;

// File types (GetFileType).
inline constexpr DWORD FILE_TYPE_UNKNOWN = 0;
inline constexpr DWORD FILE_TYPE_DISK = 1;
inline constexpr DWORD FILE_TYPE_CHAR = 2;
inline constexpr DWORD FILE_TYPE_PIPE = 3;

// File pointer origins.
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

// MoveFileExW flags.
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

// CreateSymbolicLinkW flags.
inline constexpr DWORD SYMBOLIC_LINK_FLAG_DIRECTORY = 0x1;
inline constexpr DWORD SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE = 0x2;

// Drive types.
inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;
inline constexpr UINT DRIVE_CDROM = 5;

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;  // reparse tag of a link
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};
using LPWIN32_FILE_ATTRIBUTE_DATA = WIN32_FILE_ATTRIBUTE_DATA*;

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};
using LPBY_HANDLE_FILE_INFORMATION = BY_HANDLE_FILE_INFORMATION*;

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard, GetFileExMaxInfoLevel };

// Open files. CREATE_NEW never follows a link at the name (it exists);
// FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, whose handle reads nothing
// and reports FILE_ATTRIBUTE_REPARSE_POINT. Opening a host FIFO, device or
// socket never blocks: reads answer what is there and GetFileType tells them
// from disk files.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD moveMethod);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL FlushFileBuffers(HANDLE file);
DWORD GetFileType(HANDLE file);
BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite);

// Read-only views of whole files: PAGE_READONLY mappings without a name,
// viewed with FILE_MAP_READ from the start. A view's address with its low bit
// set is a module of the file's resources, as LoadLibraryExW gives for a data
// file (resource.h), while the view is mapped. An empty file cannot be mapped
// (ERROR_FILE_INVALID). The mapping keeps the file open, with its sharing in
// force, until the mapping handle is closed and every view unmapped.
inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD FILE_MAP_READ = 0x0004;
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID address);

// Files and folders by name.
BOOL DeleteFileW(LPCWSTR fileName);
BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryW(LPCWSTR pathName);
BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists);
BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags);
DWORD GetFileAttributesW(LPCWSTR fileName);
BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel, LPVOID fileInformation);
BOOL SetFileAttributesW(LPCWSTR fileName, DWORD fileAttributes);
BOOL PathFileExistsW(LPCWSTR path);
BOOLEAN CreateSymbolicLinkW(LPCWSTR symlinkFileName, LPCWSTR targetFileName, DWORD flags);

// Folder searches (pattern with * and ?). "." and ".." come first, the other
// entries in NTFS order (case-insensitive by name).
HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData);
BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findData);
BOOL FindClose(HANDLE findFile);

// Path names. The machine has no 8.3 names: the short and long forms are the same.
DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart);
DWORD GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD bufferLength);
DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD bufferLength);
DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer);
BOOL SetCurrentDirectoryW(LPCWSTR pathName);

// Drives. The drives of the machine's table; Z: (the host's files) is not listed.
// GetLogicalDriveStringsW writes "C:\<NUL>D:\<NUL><NUL>" and answers the length
// without the last terminator, or the size needed when the buffer is too small.
DWORD GetLogicalDriveStringsW(DWORD bufferLength, LPWSTR buffer);
UINT GetDriveTypeW(LPCWSTR rootPathName);
// A drive with a declared capacity has that size, and as free space what its
// folder does not hold (writes beyond it fail with ERROR_DISK_FULL); other
// drives answer the host's space. machine.json "/failures/GetDiskFreeSpaceExW"
// (a Win32 code) makes the call fail with that code.
BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes);

namespace winsim::files {

// Host path of a Windows path as the file functions of this process see it:
// relative paths against the current folder, System32 redirected while
// redirection is on, trailing periods and blanks trimmed as Windows trims them.
// Throws MachineError for a path on no drive of the machine or with a name
// that Windows refuses (wildcards, quotes, "|", control characters, device names).
std::filesystem::path ResolveHostPath(std::wstring_view windowsPath);
// The host paths of many Windows paths, each as ResolveHostPath gives it: the
// folder of files that follow one another in the same folder is resolved
// once, and each of their names is looked up in it.
std::vector<std::filesystem::path> ResolveHostPaths(const std::vector<std::wstring>& windowsPaths);

// A host path that opens the very file a handle of this process refers to,
// whatever has since been renamed or linked at its Windows path; nothing for
// a handle that is no readable file (a folder, a link itself, another kind of
// object).
std::optional<std::filesystem::path> HostPathOfHandle(HANDLE file);

// The signature check of the machine found the file at `windowsPath` validly
// signed: a "/traps/swapForLink" entry waiting for that file's check springs.
void SignatureFoundValid(std::wstring_view windowsPath);
// The Windows Installer engine is about to write the `ordinal`th file of an
// install (1 for its first): a "/traps/swapForLink" entry with
// "beforeInstalledFile": ordinal springs.
void InstallerWritesFile(std::uint64_t ordinal);

// A view MapViewOfFile gave that is still mapped: its bytes from `address`,
// and a number no other view of this process had or will have. Nothing for
// any other address.
struct MappedView {
  std::string_view bytes;
  std::uint64_t serial = 0;
};
std::optional<MappedView> ViewAt(const void* address);

// Whether machine.json "/failures/files" {"denyWrite": [...]} refuses writes
// to the Windows path, as the machine's own file calls do (last error
// ERROR_ACCESS_DENIED then); for programs that write on host paths.
bool IsWriteDenied(std::wstring_view windowsPath);

// A device name: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9 and LPT1-9 (the
// superscript digits one to three included), also with an extension or with
// blanks before it.
bool IsDeviceName(std::wstring_view name);

// The SID of the standard user who made the link or junction at the host path
// `hostPath` (the link itself); nothing for one an elevated program made.
std::optional<std::wstring> CreatorOfLink(const std::filesystem::path& hostPath);

// Makes a folder junction (a folder link, as mklink /J makes one). The target
// must be an absolute path; it need not exist. False with the last error set.
bool CreateJunction(std::wstring_view linkPath, std::wstring_view targetPath);

// Removes a folder with everything in it, the machine's counterpart of the
// C++ library's remove_all: each file under the rules of DeleteFileW, each
// folder under those of RemoveDirectoryW; a link is removed as a link and
// never entered, and a folder that is itself a link goes alone. The tree is
// walked through descriptors, so any depth works and the time grows with the
// number of entries only. Stops at the first entry that cannot be removed:
// false, the last error set and `failed` (when given) holding that entry's
// Windows path; what went before stays removed.
bool RemoveTree(std::wstring_view folder, std::wstring* failed = nullptr);
// The same for the entry `name` (one name) of the open folder `folder` (a
// handle CreateFileW or NtCreateFile opened): the path to it is never
// resolved again, and a link at `name` is removed as a link.
bool RemoveTreeAt(HANDLE folder, std::wstring_view name, std::wstring* failed = nullptr);

// The operations recorded for the next restart by MoveFileExW with
// MOVEFILE_DELAY_UNTIL_REBOOT, as (source, target) pairs in their recorded form
// ("\??\C:\a", "" for a deletion, "!\??\C:\b" for a replacing move).
std::vector<std::pair<std::wstring, std::wstring>> PendingRenames();
// Carries them out as the system does while it starts (no file is held open
// then; a folder goes only when empty) and clears the list. Answers a text for
// each operation that could not be carried out.
std::vector<std::string> CarryOutPendingRenames();

}  // namespace winsim::files
