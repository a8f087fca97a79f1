// Entries reached through their folder's handle: NtCreateFile relative to an
// open folder, listings and deletions through handles.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handle_files.h>
#include <winsim/handles.h>
#include <winsim/path_at.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "end_traps.h"
#include "file_object.h"
#include "files_internal.h"
#include "name_traps.h"
#include "swap_traps.h"

namespace winsim::files::detail {
namespace {

// Works on files through open handles: opens or creates an entry by name inside an open folder,
// lists folders, and deletes, renames or sets attributes on what a handle holds. Opening passes
// from NtCreateFile to OpenAt, whose Win32 code this table turns into a status; the two
// information calls pick an operation by class. Operations that change an entry hold MachineLock
// across their checks, the host call and the metadata update. An opened entry keeps its own
// descriptor of its folder and its name there, which later deletion and renaming use to reach it.
constexpr std::pair<NTSTATUS, DWORD> kStatusCodes[] = {
    {STATUS_SUCCESS, ERROR_SUCCESS},
    {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
    {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
    {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {STATUS_OBJECT_NAME_INVALID, ERROR_INVALID_NAME},
    {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    {STATUS_OBJECT_NAME_COLLISION, ERROR_FILE_EXISTS},
    {STATUS_SHARING_VIOLATION, ERROR_SHARING_VIOLATION},
    {STATUS_FILE_IS_A_DIRECTORY, ERROR_ACCESS_DENIED},
    {STATUS_NOT_A_DIRECTORY, ERROR_DIRECTORY},
};

// The first match wins, so the table's order matters: ERROR_ACCESS_DENIED stands there twice and
// comes back as STATUS_ACCESS_DENIED, not STATUS_FILE_IS_A_DIRECTORY. A code missing from the
// table becomes STATUS_UNSUCCESSFUL.
NTSTATUS StatusOf(DWORD code) {
  for (const auto& [status, error] : kStatusCodes)
    if (error == code) return status;
  return STATUS_UNSUCCESSFUL;
}

// One name: no separator, not "." or "..", nothing Windows refuses in a name.
bool IsOneName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L".." || IsDeviceName(name)) return false;
  // Refusing separators keeps the name inside the folder it is looked up in: "a\b" fails here
  // instead of reaching a subfolder.
  return name.find_first_of(L"\\/:*?\"<>|") == std::wstring::npos &&
         std::none_of(name.begin(), name.end(), [](wchar_t c) { return c < 32; });
}

// The host name of the entry of the folder `dir` that is `name` without
// regard to case, as Windows finds names; `name` itself when none matches.
std::string EntryName(int dir, const std::string& name) {
  // The exact spelling is tried first. It spares reading the folder, and it wins when the host
  // holds both "a" and "A".
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
  // Opening "." anew gives the listing its own read position, leaving that of `dir` alone.
  hostfile::Descriptor listing(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* folder = listing.ok() ? ::fdopendir(listing.get()) : nullptr;
  if (!folder) return name;
  // From here the stream owns the descriptor and closedir closes it; without the release it would
  // be closed twice.
  listing.release();
  const std::wstring wide = FromUtf8(name);
  std::string found = name;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view entryName = entry->d_name;
    if (entryName != "." && entryName != ".." && EqualsNoCase(FromUtf8(entryName), wide)) {
      found = std::string(entryName);
      break;
    }
  }
  ::closedir(folder);
  return found;
}

// Result of OpenAt. The other members mean something only when `error` is ERROR_SUCCESS.
struct Opened {
  DWORD error = ERROR_SUCCESS;
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool created = false;
  bool folder = false;
};

Opened Refused(DWORD error) {
  return Opened{error};
}

// Checks the request against the entry as it stands, opens or creates it, and registers the
// handle. The lock is held from the first look at the entry until its open record exists, so that
// no other open under the lock can come between the sharing check and the record.
Opened OpenAt(const FileObject& root, const std::wstring& name, DWORD desiredAccess, DWORD share,
              ULONG disposition, ULONG options, bool caseInsensitive) {
  const std::string hostName = caseInsensitive ? EntryName(root.fd(), ToUtf8(name)) : ToUtf8(name);
  const std::string key = ChildKey(root.hostKey(), hostName);
  const auto host = [&key] { return fs::path(key); };  // for errors only: a deep path costs
  const std::wstring windows = winpath::Join(root.windowsPath(), name);
  const DWORD access = SharingAccessOf(desiredAccess);
  // Creation must look at the name itself: followed, a link whose target is missing would seem to
  // be a free name.
  const bool noFollow = disposition == FILE_CREATE || (options & FILE_OPEN_REPARSE_POINT);

  MachineLock lock;
  struct stat st;
  const bool exists = ::fstatat(root.fd(), hostName.c_str(), &st, noFollow ? AT_SYMLINK_NOFOLLOW : 0) == 0;
  // Only ENOENT means that the name is free; another errno, such as one for a folder that may not
  // be searched, is a real failure.
  if (!exists && errno != ENOENT) return Refused(ErrorFromErrno(errno, host()));
  if (exists && disposition == FILE_CREATE) return Refused(ERROR_FILE_EXISTS);
  if (!exists && disposition == FILE_OPEN) return Refused(ERROR_FILE_NOT_FOUND);
  // Making an entry counts as a change even when read access is asked for, while FILE_OPEN_IF on
  // an existing entry counts by its access alone.
  const bool changes = (access & (kWriteAccess | kDeleteAccess)) || !exists;
  if (changes && WriteDenied(windows)) return Refused(ERROR_ACCESS_DENIED);
  const bool makesFolder = !exists && (options & FILE_DIRECTORY_FILE);
  const bool directory = exists ? S_ISDIR(st.st_mode) : makesFolder;
  // True only when links are not followed, since a followed lookup reports the link's target.
  const bool link = exists && S_ISLNK(st.st_mode);
  // A link passes although its target is not examined, so a link to a folder can be opened as
  // itself with FILE_DIRECTORY_FILE.
  if ((options & FILE_DIRECTORY_FILE) && !directory && !link) return Refused(ERROR_DIRECTORY);
  if ((options & FILE_NON_DIRECTORY_FILE) && directory) return Refused(ERROR_ACCESS_DENIED);
  if (directory && (access & kWriteAccess)) return Refused(ERROR_ACCESS_DENIED);
  // A file without the owner's write bit is read-only in Windows terms. The mode is tested here
  // because the host would let a process with root rights write to it anyway.
  if (exists && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR) && (access & kWriteAccess))
    return Refused(ERROR_ACCESS_DENIED);
  if (exists && !SharingAllows(key, access, share)) return Refused(ERROR_SHARING_VIOLATION);
  // mkdirat makes no folder through a link standing at the name.
  if (makesFolder && ::mkdirat(root.fd(), hostName.c_str(), 0777) != 0)
    return Refused(errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(errno, host()));
  // Metadata is kept by path, so what an earlier entry of this name left behind would otherwise
  // attach to the new folder.
  if (makesFolder) ForgetMetadata(key);

  // O_NONBLOCK keeps the open from waiting, as it would on a pipe with no partner at the other
  // end.
  int flags = O_CLOEXEC | O_NONBLOCK;
  if (link) {
    // Without O_PATH, O_NOFOLLOW makes the open of a link fail; together they yield a descriptor
    // of the link itself.
    flags |= O_PATH | O_NOFOLLOW;
  } else if (directory) {
    // A folder just made is opened without following, so a link put at its name since mkdirat
    // makes the open fail instead of leading elsewhere.
    flags |= O_RDONLY | O_DIRECTORY | (noFollow || makesFolder ? O_NOFOLLOW : 0);
  } else if (exists && !(access & (kReadAccess | kWriteAccess)) && !(desiredAccess & FILE_WRITE_ATTRIBUTES)) {
    // An O_PATH descriptor needs no read permission on the file. Handles with
    // FILE_WRITE_ATTRIBUTES cannot use one, because SetAttributes calls fchmod, which refuses such
    // a descriptor.
    flags |= O_PATH | (noFollow ? O_NOFOLLOW : 0);  // held only to be deleted
  } else {
    flags |= (access & kReadAccess) && (access & kWriteAccess) ? O_RDWR
             : (access & kWriteAccess)                         ? O_WRONLY
                                                               : O_RDONLY;
    // O_EXCL makes the open fail if something took the name after the lookup above.
    if (!exists) flags |= O_CREAT | O_EXCL;
    if (noFollow) flags |= O_NOFOLLOW;
  }
  const int fd = ::openat(root.fd(), hostName.c_str(), flags, 0666);
  if (fd < 0) return Refused(ErrorFromErrno(errno, host()));
  if (!exists) KeepCreator(fd);
  // The record goes into the FileObject and lives as long as it does, so later sharing checks see
  // this handle.
  auto record = std::make_unique<OpenRecord>(key, access, share);
  auto object =
      std::make_shared<FileObject>(fd, key, windows, desiredAccess, directory, link, std::move(record));
  // A duplicate, so that the entry can still be reached through its folder after the caller closes
  // the folder's handle.
  object->parent = hostfile::Descriptor(::fcntl(root.fd(), F_DUPFD_CLOEXEC, 0));
  object->name = hostName;
  return Opened{ERROR_SUCCESS, handles::Insert(std::move(object)), !exists, directory};
}

// The names of a folder's entries in the order FindFirstFileW gives them.
bool ReadNames(FileObject& folder) {
  // A duplicate would share its read position with the folder's descriptor and could start where
  // an earlier listing stopped; a new open starts at the beginning.
  const int copy = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return FailWithErrno(errno, folder.host());
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return FailWithErrno(errno, folder.host());
  }
  // Each name with its upper-case form, made once: the sort compares those forms.
  std::vector<std::pair<std::wstring, std::string>> keyed;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    // The move is harmless here: the upper-case form is computed as an argument before the new
    // pair takes over `name`.
    if (name != "." && name != "..") keyed.emplace_back(ToUpper(FromUtf8(name)), std::move(name));
  }
  ::closedir(dir);
  // Last first, so that the next name is taken from the back.
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  folder.pendingNames.clear();
  // Entries "b", "A" and "c" are stored as "c", "b", "A", and List takes them from the back as
  // "A", "b", "c".
  for (auto& [key, name] : keyed) folder.pendingNames.push_back(std::move(name));
  // Tells a listing that has run out from one not yet read, as both have no pending names.
  folder.listed = true;
  return true;
}

// Fills the buffer with as many records as fit and leaves the remaining names pending, so repeated
// calls walk through the folder. The names are a snapshot from the first or restarting call, while
// sizes, times and attributes are read when the record is written.
BOOL List(FileObject& folder, bool restart, LPVOID buffer, DWORD size) {
  if (!folder.CanList()) return Fail(ERROR_ACCESS_DENIED);
  if ((restart || !folder.listed) && !ReadNames(folder)) return FALSE;
  if (folder.pendingNames.empty()) return Fail(ERROR_NO_MORE_FILES);
  auto* bytes = static_cast<unsigned char*>(buffer);
  DWORD used = 0;
  FILE_FULL_DIR_INFO* last = nullptr;
  MachineLock lock;
  while (!folder.pendingNames.empty()) {
    // A reference into the vector: it must not be used after the pop_back at the end of the loop.
    const std::string& name = folder.pendingNames.back();
    const std::wstring wide = FromUtf8(name);
    // Rounded up to a multiple of 8 so that the 64-bit members of the next record stay aligned: 75
    // bytes become 80, and 80 stay 80.
    const DWORD record = (offsetof(FILE_FULL_DIR_INFO, FileName) + wide.size() * sizeof(WCHAR) + 7) & ~7u;
    // The name has not been popped, so the next call begins with it.
    if (used + record > size) break;
    const auto info = InfoAt(folder.fd(), name.c_str(), ReadMetadata(ChildKey(folder.hostKey(), name)));
    if (info) {
      auto* entry = reinterpret_cast<FILE_FULL_DIR_INFO*>(bytes + used);
      // Zeroing also sets NextEntryOffset to 0, which marks the end of the chain unless another
      // record follows.
      std::memset(entry, 0, record);
      entry->CreationTime.QuadPart = static_cast<LONGLONG>(FromFileTime(info->creation));
      entry->LastAccessTime.QuadPart = static_cast<LONGLONG>(FromFileTime(info->lastAccess));
      entry->LastWriteTime.QuadPart = static_cast<LONGLONG>(FromFileTime(info->lastWrite));
      // EntryInfo carries no separate change time, so the last write time stands in for it.
      entry->ChangeTime = entry->LastWriteTime;
      entry->EndOfFile.QuadPart = static_cast<LONGLONG>(info->size);
      entry->AllocationSize = entry->EndOfFile;
      entry->FileAttributes = info->attributes;
      entry->FileNameLength = static_cast<ULONG>(wide.size() * sizeof(WCHAR));
      // As on Windows, this member carries the reparse tag of a link; it is 0 for an entry without
      // one.
      entry->EaSize = info->reparseTag;
      std::memcpy(entry->FileName, wide.data(), wide.size() * sizeof(WCHAR));
      // The offset counts from the previous record, not from the start of the buffer, and can be
      // set only once a further record has been written.
      if (last)
        last->NextEntryOffset = static_cast<ULONG>(reinterpret_cast<unsigned char*>(entry) -
                                                   reinterpret_cast<unsigned char*>(last));
      last = entry;
      used += record;
    }
    folder.pendingNames.pop_back();  // an entry gone since the listing is passed over
  }
  // With nothing written, either the remaining entries were all gone, or the next record is larger
  // than the whole buffer and the caller needs a bigger one.
  if (!last) return Fail(folder.pendingNames.empty() ? ERROR_NO_MORE_FILES : ERROR_MORE_DATA);
  return TRUE;
}

// The entry the handle holds, still at its name: the folder and name to reach it by.
struct HeldEntry {
  // Both members are borrowed from the FileObject or the caller's PathAt, which must outlive this
  // value and must not be replaced while it is in use.
  int dir = -1;
  const char* name = nullptr;
};

// `at` resolves the handle's path for a handle opened by path only: an entry
// opened through its folder is reached through that folder, however deep.
std::optional<HeldEntry> StillThere(const FileObject& file, std::optional<hostfile::PathAt>& at) {
  // With a folder descriptor at hand `at` stays empty, and the choices below fall to the file's
  // own parent and name.
  if (!file.parent.ok()) at.emplace(file.host());
  if (at && !at->ok()) {
    FailWithErrno(errno, file.host());
    return std::nullopt;
  }
  const HeldEntry entry{at ? at->dir() : file.parent.get(), at ? at->name() : file.name.c_str()};
  struct stat held, named;
  if (::fstat(file.fd(), &held) != 0) {
    FailWithErrno(errno, file.host());
    return std::nullopt;
  }
  // Device and inode together identify an entry, so a different file put at the old name is not
  // taken for the held one. WhereHeld relies on this exact error code to go on searching.
  if (::fstatat(entry.dir, entry.name, &named, AT_SYMLINK_NOFOLLOW) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino) {
    Fail(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  return entry;
}

// The entry the handle holds wherever it stands now, as Windows acts on the
// object a handle holds rather than on a name: at its recorded name, or, when
// someone renamed it since, at the name the host knows it by. `key` receives
// its MetadataKey there.
std::optional<HeldEntry> WhereHeld(const FileObject& file, std::optional<hostfile::PathAt>& at,
                                   std::string& key) {
  key = file.hostKey();
  if (const auto entry = StillThere(file, at)) return entry;
  // Other failures say nothing about a rename, so they are passed on with their last error.
  if (GetLastError() != ERROR_FILE_NOT_FOUND) return std::nullopt;
  std::string now(PATH_MAX, '\0');
  // The kernel presents this link as the current path of the open file, which follows renames.
  const std::string self = "/proc/self/fd/" + std::to_string(file.fd());
  const ssize_t length = ::readlink(self.c_str(), now.data(), now.size());
  // readlink cuts a long path without saying so; a completely filled buffer is therefore treated
  // as a path that may be incomplete.
  if (length <= 0 || static_cast<size_t>(length) == now.size()) {
    Fail(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  now.resize(static_cast<size_t>(length));
  at.emplace(now);
  struct stat held, named;
  // The path is only text and may be out of date. For a deleted file the kernel appends "
  // (deleted)" to it, so the lookup normally finds nothing; the inode comparison covers a name
  // used again.
  if (!at->ok() || ::fstat(file.fd(), &held) != 0 ||
      ::fstatat(at->dir(), at->name(), &named, AT_SYMLINK_NOFOLLOW) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino) {
    Fail(ERROR_FILE_NOT_FOUND);  // gone already
    return std::nullopt;
  }
  key = MetadataKey(fs::path(now));
  return HeldEntry{at->dir(), at->name()};
}

// DeleteFileW's and RemoveDirectoryW's rules, on the entry the handle holds.
BOOL Delete(const FileObject& file) {
  if (!file.CanDelete()) return Fail(ERROR_ACCESS_DENIED);
  MachineLock lock;
  // WriteDenied has set the last error itself, hence the plain FALSE.
  if (WriteDenied(file.windowsPath())) return FALSE;
  std::optional<hostfile::PathAt> at;
  std::string key;
  const auto entry = WhereHeld(file, at, key);
  if (!entry) return FALSE;
  struct stat held;
  if (::fstat(file.fd(), &held) != 0) return FailWithErrno(errno, file.host());
  const int dir = entry->dir;
  const char* name = entry->name;
  const Metadata meta = ReadMetadata(key);
  // The host lets a file be unlinked by the rights on its folder, whatever the file's own mode, so
  // the read-only rule has to be applied here.
  if (S_ISREG(held.st_mode) && !(held.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
  // A folder's read-only attribute lives in the metadata, where SetAttributes puts it, not in the
  // host mode.
  if (S_ISDIR(held.st_mode) && meta.attributes && (*meta.attributes & FILE_ATTRIBUTE_READONLY))
    return Fail(ERROR_ACCESS_DENIED);
  if (S_ISREG(held.st_mode) && RunningImages().contains(key)) return Fail(ERROR_ACCESS_DENIED);
  // The host may report a folder that still has entries as EEXIST or ENOTEMPTY; both are mapped as
  // ENOTEMPTY.
  if (::unlinkat(dir, name, S_ISDIR(held.st_mode) ? AT_REMOVEDIR : 0) != 0)
    return Fail(ErrorFromErrno(errno == EEXIST ? ENOTEMPTY : errno, file.host()));
  // Done after the unlink succeeded, so a refused deletion keeps its metadata.
  ForgetMetadata(key);
  return TRUE;
}

// MoveFileExW's rules for the file or link the handle holds, to a name of an
// open folder.
BOOL Rename(FileObject& file, const FILE_RENAME_INFO& info, DWORD size) {
  constexpr DWORD kHead = offsetof(FILE_RENAME_INFO, FileName);
  // The order of the tests matters: with `size` below kHead the unsigned subtraction would wrap to
  // a huge number and let a bad length pass.
  if (size < kHead || info.FileNameLength > size - kHead) return Fail(ERROR_INVALID_PARAMETER);
  if (!file.CanDelete()) return Fail(ERROR_ACCESS_DENIED);
  const auto root = GetFile(info.RootDirectory);
  if (!root) return FALSE;
  if (!root->directory()) return Fail(ERROR_INVALID_HANDLE);
  const std::wstring name(info.FileName, info.FileNameLength / sizeof(WCHAR));
  if (!IsOneName(name)) return Fail(ERROR_INVALID_NAME);
  const std::wstring windows = winpath::Join(root->windowsPath(), name);
  if (winpath::DriveLetter(windows) != winpath::DriveLetter(file.windowsPath()))
    return Fail(ERROR_NOT_SAME_DEVICE);
  // An entry differing only in case becomes the target: "Report" meets an existing "report"
  // instead of being placed beside it.
  const std::string hostName = EntryName(root->fd(), ToUtf8(name));
  const fs::path host = fs::path(ChildKey(root->hostKey(), hostName));
  MachineLock lock;
  if (WriteDenied(file.windowsPath()) || WriteDenied(windows)) return FALSE;
  std::optional<hostfile::PathAt> at;
  // Stricter than Delete: an entry that someone renamed since it was opened is not searched for,
  // and the call fails with ERROR_FILE_NOT_FOUND.
  const auto entry = StillThere(file, at);
  if (!entry) return FALSE;
  struct stat held, target;
  if (::fstat(file.fd(), &held) != 0) return FailWithErrno(errno, file.host());
  // As MoveFileExW: a folder holding an open entry does not move.
  if (S_ISDIR(held.st_mode) && HasOpenEntriesBelow(file.host())) return Fail(ERROR_ACCESS_DENIED);
  if (::fstatat(root->fd(), hostName.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0) {
    // When the target is the held entry itself, nothing is being replaced and the three refusals
    // below do not apply.
    const bool itself = held.st_dev == target.st_dev && held.st_ino == target.st_ino;
    if (!itself && !info.ReplaceIfExists) return Fail(ERROR_ALREADY_EXISTS);
    if (!itself && (S_ISDIR(target.st_mode) || (S_ISREG(target.st_mode) && !(target.st_mode & S_IWUSR))))
      return Fail(ERROR_ACCESS_DENIED);
    // Replacing removes the target, so the handles open on it must have shared deletion.
    if (!itself && !SharingAllows(host, kDeleteAccess, kShareAll)) return Fail(ERROR_SHARING_VIOLATION);
  } else if (errno != ENOENT) {
    return FailWithErrno(errno, host);
  }
  if (::renameat(entry->dir, entry->name, root->fd(), hostName.c_str()) != 0)
    return FailWithErrno(errno, host);
  // Must come before Renamed, because file.host() still has to give the old path here.
  MoveMetadata(file.host(), host);
  // Updates key, Windows path, folder and name together, so that the next operation on this handle
  // finds the entry at its new place.
  file.Renamed(MetadataKey(host), windows, hostfile::Descriptor(::fcntl(root->fd(), F_DUPFD_CLOEXEC, 0)),
               hostName);
  return TRUE;
}

// The full-path form: the new name's folder is opened (as any full path is
// resolved) and the entry moved there as to a name of an open folder.
BOOL RenameToFullPath(FileObject& file, const FILE_RENAME_INFO& info, DWORD size) {
  constexpr DWORD kHead = offsetof(FILE_RENAME_INFO, FileName);
  if (size < kHead || info.FileNameLength > size - kHead || info.FileNameLength % sizeof(WCHAR))
    return Fail(ERROR_INVALID_PARAMETER);
  const std::wstring path(info.FileName, info.FileNameLength / sizeof(WCHAR));
  // "C:\a\b.txt" splits into the name "b.txt" and the folder "C:\a".
  const std::wstring name = winpath::FileName(path);
  if (name.empty()) return Fail(ERROR_INVALID_NAME);
  // Opening a folder through CreateFileW takes FILE_FLAG_BACKUP_SEMANTICS; the full share mode
  // lets other handles on the folder coexist with this one.
  const HANDLE folder = CreateFileW(winpath::Parent(path).c_str(), FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return FALSE;
  // Head plus name without a terminator, so FileNameLength exactly equals the size left after
  // kHead in Rename's check.
  std::vector<unsigned char> buffer(kHead + name.size() * sizeof(WCHAR));
  auto* relative = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  relative->ReplaceIfExists = info.ReplaceIfExists;
  relative->RootDirectory = folder;
  relative->FileNameLength = static_cast<DWORD>(name.size() * sizeof(WCHAR));
  std::copy(name.begin(), name.end(), relative->FileName);
  const BOOL moved = Rename(file, *relative, static_cast<DWORD>(buffer.size()));
  // CloseHandle may change the last error, so the one from Rename is saved and put back.
  const DWORD error = GetLastError();
  CloseHandle(folder);
  SetLastError(error);
  return moved;
}

BOOL SetAttributes(const FileObject& file, const FILE_BASIC_INFO& info) {
  if (!file.CanWriteAttributes()) return Fail(ERROR_ACCESS_DENIED);
  // Only attributes can be set this way; a request that also carries a time is refused whole,
  // before anything changes.
  if (info.CreationTime.QuadPart || info.LastAccessTime.QuadPart || info.LastWriteTime.QuadPart ||
      info.ChangeTime.QuadPart)
    return Fail(ERROR_INVALID_PARAMETER);
  // Zero attributes mean "leave them as they are"; clearing them takes FILE_ATTRIBUTE_NORMAL.
  if (!info.FileAttributes) return TRUE;
  MachineLock lock;
  if (WriteDenied(file.windowsPath())) return FALSE;
  struct stat st;
  if (::fstat(file.fd(), &st) != 0) return FailWithErrno(errno, file.host());
  if (S_ISREG(st.st_mode)) {
    // Write permission returns to the owner, and to the group if it can read: 0444 becomes 0664,
    // 0400 becomes 0600. Setting read-only turns 0644 into 0444.
    const mode_t write = S_IWUSR | (st.st_mode & S_IRGRP ? S_IWGRP : 0);
    const mode_t mode = info.FileAttributes & FILE_ATTRIBUTE_READONLY
                            ? st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)
                            : st.st_mode | write;
    if (::fchmod(file.fd(), mode) != 0) return FailWithErrno(errno, file.host());
  }
  // Read before writing, so that the creation time, reparse tag and creator kept with the entry
  // survive.
  Metadata meta = ReadMetadata(file.host());
  // The read-only bit is stored for folders alone; a regular file carries it in its host mode, set
  // above.
  meta.attributes =
      info.FileAttributes & (kMetadataAttributes | (S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_READONLY : 0));
  WriteMetadata(file.host(), meta);
  return TRUE;
}

}  // namespace
}  // namespace winsim::files::detail

using namespace winsim::files::detail;

// Supports opening by a single name below an open folder. The status goes both into ioStatus and
// into the return value once the open was tried; earlier refusals leave ioStatus untouched, and
// the handle is written on success only.
NTSTATUS NtCreateFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES attributes,
                      PIO_STATUS_BLOCK ioStatus, PLARGE_INTEGER, ULONG, ULONG shareAccess,
                      ULONG createDisposition, ULONG createOptions, void*, ULONG) {
  if (!fileHandle || !attributes || !attributes->ObjectName || !ioStatus ||
      (createDisposition != FILE_OPEN && createDisposition != FILE_CREATE &&
       createDisposition != FILE_OPEN_IF) ||
      ((createOptions & FILE_DIRECTORY_FILE) && (createOptions & FILE_NON_DIRECTORY_FILE)))
    return STATUS_INVALID_PARAMETER;
  const auto root = GetFile(attributes->RootDirectory);
  if (!root || !root->directory()) return STATUS_INVALID_HANDLE;
  const UNICODE_STRING& text = *attributes->ObjectName;
  // Length counts bytes and the text need not end in a terminator, so the string is built from
  // both pointer and length.
  const std::wstring name(text.Buffer, text.Length / sizeof(WCHAR));
  if (!IsOneName(name)) return STATUS_OBJECT_NAME_INVALID;
  if (createDisposition != FILE_OPEN) SpringNameTrap(root->windowsPath(), name);
  const Opened opened = OpenAt(*root, name, desiredAccess, shareAccess, createDisposition, createOptions,
                               attributes->Attributes & OBJ_CASE_INSENSITIVE);
  ioStatus->Status = StatusOf(opened.error);
  if (opened.error != ERROR_SUCCESS) return ioStatus->Status;
  ioStatus->Information = opened.created ? FILE_CREATED : FILE_OPENED;
  *fileHandle = opened.handle;
  // Reached with the handle already stored for the caller and with OpenAt's MachineLock released.
  if (opened.folder) {
    SpringEndTrap(root->windowsPath() + L"\\" + name);
    SpringSwapTrap(root->windowsPath() + L"\\" + name);
  }
  return STATUS_SUCCESS;
}

// Reads the table in the other direction, where each status stands once:
// STATUS_FILE_IS_A_DIRECTORY gives ERROR_ACCESS_DENIED. An unlisted status gives
// ERROR_GEN_FAILURE.
ULONG RtlNtStatusToDosError(NTSTATUS status) {
  for (const auto& [known, error] : kStatusCodes)
    if (known == status) return error;
  return ERROR_GEN_FAILURE;
}

BOOL GetFileInformationByHandleEx(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID information,
                                  DWORD bufferSize) {
  const auto file = GetFile(handle);
  if (!file) return FALSE;
  if (!information) return Fail(ERROR_INVALID_PARAMETER);
  if (infoClass != FileFullDirectoryInfo && infoClass != FileFullDirectoryRestartInfo)
    return Fail(ERROR_INVALID_PARAMETER);
  // The restart class reads the folder afresh; the plain one goes on where the previous call
  // stopped.
  return List(*file, infoClass == FileFullDirectoryRestartInfo, information, bufferSize);
}

BOOL SetFileInformationByHandle(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID information,
                                DWORD bufferSize) {
  const auto file = GetFile(handle);
  if (!file) return FALSE;
  // With DeleteFile false the call succeeds and does nothing. With it true the entry goes at once,
  // not when the handle is closed.
  if (infoClass == FileDispositionInfo && information && bufferSize >= sizeof(FILE_DISPOSITION_INFO))
    return !static_cast<FILE_DISPOSITION_INFO*>(information)->DeleteFile || Delete(*file);
  if (infoClass == FileBasicInfo && information && bufferSize >= sizeof(FILE_BASIC_INFO))
    return SetAttributes(*file, *static_cast<FILE_BASIC_INFO*>(information));
  if (infoClass == FileRenameInfo && information) {
    const auto& rename = *static_cast<FILE_RENAME_INFO*>(information);
    // Without a root folder the name is taken as a full path.
    return rename.RootDirectory ? Rename(*file, rename, bufferSize)
                                : RenameToFullPath(*file, rename, bufferSize);
  }
  return Fail(ERROR_INVALID_PARAMETER);
}
