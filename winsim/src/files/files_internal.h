// Shared pieces of the files area: path resolution, error mapping, the
// machine-wide lock, the metadata store and the table of open files.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>

namespace winsim::files::detail {

namespace fs = std::filesystem;

// Full Windows path of a path given to a file function: relative paths
// against the current folder, "." and ".." resolved, "\" separators, no
// trailing separator except on a drive root, trailing periods and blanks
// trimmed as Windows trims them (not for a "\\?\" path). Empty for an empty text.
std::wstring FullPath(std::wstring_view path);

// Host path of a Windows path; nothing for a path on no drive of the machine
// (last error ERROR_PATH_NOT_FOUND) or with a name Windows refuses: wildcard,
// quote, "|" or control characters, or a device name such as CON or NUL.txt
// (ERROR_INVALID_NAME).
std::optional<fs::path> Resolve(std::wstring_view windowsPath);

// Win32 code of an errno value for `path`: a missing entry is
// ERROR_FILE_NOT_FOUND when its folder exists and ERROR_PATH_NOT_FOUND otherwise.
DWORD ErrorFromErrno(int err, const fs::path& path);
// Sets the last error from errno and answers false.
bool FailWithErrno(int err, const fs::path& path);
inline bool Fail(DWORD code) {
  SetLastError(code);
  return false;
}

// A call made to fail through machine.json "/failures/<call>": the member is
// the Win32 code to fail with. True (last error set) when the call must fail.
bool InjectedFailure(const char* call);

// Writes refused through machine.json "/failures/files" {"denyWrite": [...]}:
// Windows paths of folders or files that, with everything below them, cannot
// be created, written, renamed or deleted. True (last error
// ERROR_ACCESS_DENIED) when `windowsPath` is one of them.
bool WriteDenied(std::wstring_view windowsPath);

// Keeps the machine's standard user as the creator of the new file or folder
// `fd` holds when this process runs without elevation (winsim/file_creator.h).
void KeepCreator(int fd);
// The creator to keep for a link this process makes: the standard user's SID
// without elevation, else nothing.
std::optional<std::string> CreatorOfNewLink();

// Serialises the files area's machine state between the threads and processes
// of one machine.
class MachineLock {
 public:
  MachineLock();
  ~MachineLock();
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

 private:
  int fd_ = -1;
};

// A folder of the machine's own state below its root (which no user of the
// machine changes), made with its parents the first time the process asks
// for it on its machine; later asks cost neither a system call nor building
// the path again.
class StateFolder {
 public:
  explicit StateFolder(fs::path relative);
  StateFolder(const StateFolder&) = delete;
  StateFolder& operator=(const StateFolder&) = delete;
  // The folder on the current machine.
  fs::path Path();

 private:
  std::mutex mutex_;
  const fs::path relative_;
  std::string root_;  // the machine whose folder path_ is, empty before the first ask
  fs::path path_;
};

fs::path StateDir();  // <root>/system/files

// Windows facts about one host entry that the host cannot keep.
struct Metadata {
  std::optional<DWORD> attributes;    // hidden, system, archive, ... as last set
  std::optional<ULONGLONG> creation;  // FILETIME value set by SetFileTime
  std::optional<DWORD> reparseTag;    // links made by this machine
  bool directoryLink = false;
  std::optional<std::string> creator;  // SID of the standard user who made the link
};
// The callers hold MachineLock.
std::string MetadataKey(const fs::path& host);  // the host path, normalised
std::string ChildKey(const std::string& folderKey, std::string_view name);
Metadata ReadMetadata(const fs::path& host);
Metadata ReadMetadata(const std::string& key);  // by MetadataKey, for deep entries
void WriteMetadata(const fs::path& host, const Metadata& meta);
// Forgets an entry and, for a folder, everything below it.
void ForgetMetadata(const fs::path& host);
void ForgetMetadata(const std::string& key);
// Carries the entries of a moved entry (and everything below it) to its new name.
void MoveMetadata(const fs::path& from, const fs::path& to);

using MetadataMap = std::map<std::string, Metadata>;
// The metadata read once, for calls that look at many entries.
class MetadataTable {
 public:
  MetadataTable();
  const Metadata* Find(const std::string& key) const;
  // Forgets an entry and everything below it; Save writes the change.
  void Forget(const std::string& key);
  void Save();

 private:
  MetadataMap map_;
  bool changed_ = false;
};

// Attribute bits kept as metadata rather than by the host.
inline constexpr DWORD kMetadataAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                             FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
                                             FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Windows attributes of a host entry (links are not followed); nothing when
// it does not exist (errno set).
std::optional<DWORD> AttributesOf(const fs::path& host);
struct EntryInfo {
  DWORD attributes = 0;
  FILETIME creation{}, lastAccess{}, lastWrite{};
  ULONGLONG size = 0;
  DWORD reparseTag = 0;
};
std::optional<EntryInfo> InfoOf(const fs::path& host);
// The same for the entry `name` of the folder `dir` (a descriptor, or
// AT_FDCWD with a path) whose metadata is `meta`.
std::optional<EntryInfo> InfoAt(int dir, const char* name, const Metadata& meta);

FILETIME ToFileTime(ULONGLONG value);
ULONGLONG FromFileTime(const FILETIME& time);
ULONGLONG FileTimeOf(const struct timespec& time);
struct timespec TimespecOf(ULONGLONG fileTime);

// Access bits that matter for sharing; a file mapping's record carries the
// mapped bit only, which restricts no sharing.
inline constexpr DWORD kReadAccess = 1, kWriteAccess = 2, kDeleteAccess = 4, kMappedAccess = 8;
// All three share modes at once.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
DWORD SharingAccessOf(DWORD desiredAccess);

// Open-file records of the machine (callers hold MachineLock).
// True when an open of `host` with `access` (kReadAccess|...) and `share`
// (FILE_SHARE_*) is compatible with every handle open on the machine.
bool SharingAllows(const fs::path& host, DWORD access, DWORD share);
bool SharingAllows(const std::string& key, DWORD access, DWORD share);  // by MetadataKey
// The open handles read once, for calls over many entries: SharingAllows for
// each entry (by MetadataKey), as long as the caller holds MachineLock.
class OpenHandles {
 public:
  OpenHandles();
  bool Allows(const std::string& path, DWORD access, DWORD share) const;

 private:
  std::unordered_multimap<std::string, std::pair<DWORD, DWORD>> records_;  // access, share
};
// True when a file mapping of `host` lives on the machine: the file cannot be truncated.
bool IsUserMapped(const fs::path& host);
// True when a handle is open on an entry below the folder `host`.
bool HasOpenEntriesBelow(const fs::path& host);

// The record of one open handle; it lives as long as the handle's object.
class OpenRecord {
 public:
  OpenRecord(const fs::path& host, DWORD access, DWORD share);
  OpenRecord(const std::string& key, DWORD access, DWORD share);  // by MetadataKey
  ~OpenRecord();
  OpenRecord(const OpenRecord&) = delete;
  OpenRecord& operator=(const OpenRecord&) = delete;
  bool ok() const { return fd_ >= 0; }
  // The same handle's record once its entry was renamed to `host`.
  std::unique_ptr<OpenRecord> MovedTo(const std::string& key) const {
    return std::make_unique<OpenRecord>(key, access_, share_);
  }

 private:
  fs::path file_;
  int fd_ = -1;
  DWORD access_ = 0;
  DWORD share_ = 0;
};

// Host paths (MetadataKey) of the programs and modules that the machine's
// live processes run: files that cannot be deleted.
std::set<std::string> RunningImages();

// Bytes held by the files of a folder tree (links not followed), whatever its depth.
ULONGLONG TreeSize(const fs::path& folder);
// Drive of a host path when it lies on a drive with a declared capacity: the
// free bytes left; nothing when the drive has no capacity.
std::optional<ULONGLONG> DeclaredFreeBytes(const fs::path& host);

// Copies text into a caller's buffer with the Windows length protocol: the
// length without terminator on success, the needed size with terminator when
// the buffer is too small.
DWORD CopyOut(const std::wstring& text, LPWSTR buffer, DWORD bufferLength);

}  // namespace winsim::files::detail
