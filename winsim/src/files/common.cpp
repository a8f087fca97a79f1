// Path resolution, error mapping, the machine-wide lock and entry information.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_set>

#include <winsim/errors.h>
#include <winsim/file_creator.h>
#include <winsim/machine.h>
#include <winsim/path_at.h>
#include <winsim/process.h>
#include <winsim/sysinfo.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "files_internal.h"
#include "tree_walk.h"

namespace winsim::files::detail {
namespace {

// FILETIME counts 100-nanosecond units from 1601; this is 1 January 1970 on that scale,
// 11644473600 seconds times 10000000.
constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ULL;

// Callers cut the result at position 3 to separate the drive root from the rest, so it has to
// start with a root such as C:\, which is also the fallback when the host cannot tell its current
// directory.
std::wstring CurrentDirectory() {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  return ec ? L"C:\\" : Machine::Current().WindowsPath(cwd);
}

bool IsVerbatim(std::wstring_view path) {
  return path.rfind(L"\\\\?\\", 0) == 0;
}

// Windows' trimming of a component: a single trailing period goes; the last
// component of a path without a final separator loses every trailing period
// and blank.
std::wstring_view Trimmed(std::wstring_view part, bool last) {
  // As the last component, "name. ." becomes "name" and "..." becomes empty. In the middle of a
  // path "dir." becomes "dir", while "dir.." stays as it is.
  if (last) {
    while (!part.empty() && (part.back() == L'.' || part.back() == L' ')) part.remove_suffix(1);
  } else if (part.size() >= 2 && part.back() == L'.' && part[part.size() - 2] != L'.') {
    part.remove_suffix(1);
  }
  return part;
}

// Control characters and the listed punctuation are refused in either form of path; device names
// such as NUL are refused only without the verbatim prefix.
bool IsValidComponent(std::wstring_view part, bool verbatim) {
  for (const wchar_t c : part)
    if (c < 0x20 || std::wstring_view(L"\"*<>?|").find(c) != std::wstring_view::npos) return false;
  return verbatim || !files::IsDeviceName(part);
}

}  // namespace

// Turns any accepted spelling into a drive root plus cleaned components, without looking at the
// disk. With the current directory C:\Users\x, "C:a" gives C:\Users\x\a, "D:a" gives D:\a, "\a"
// gives C:\a and "..\a" gives C:\Users\a. An empty path, or a bare verbatim prefix, gives an empty
// string.
std::wstring FullPath(std::wstring_view pathIn) {
  const bool verbatim = IsVerbatim(pathIn);
  std::wstring path(pathIn);
  if (verbatim) path.erase(0, 4);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  if (path.empty()) return {};

  std::wstring root;
  std::wstring base;  // components to start from, below the root
  std::wstring_view rest;
  const wchar_t drive = winpath::DriveLetter(path);
  if (drive && path.size() >= 3 && path[2] == L'\\') {
    root = std::wstring(1, drive) + L":\\";
    rest = std::wstring_view(path).substr(3);
  } else if (drive) {
    const std::wstring cwd = CurrentDirectory();
    root = std::wstring(1, drive) + L":\\";
    // The current directory counts only for its own drive; a drive-relative path on another drive
    // starts at that drive's root.
    if (winpath::DriveLetter(cwd) == drive) base = cwd.substr(3);
    rest = std::wstring_view(path).substr(2);
  } else if (path[0] == L'\\') {
    root = CurrentDirectory().substr(0, 3);
    rest = std::wstring_view(path).substr(1);
  } else {
    const std::wstring cwd = CurrentDirectory();
    root = cwd.substr(0, 3);
    base = cwd.substr(3);
    rest = path;
  }

  std::vector<std::wstring> parts;
  // Splits at backslashes and applies each piece to the parts gathered so far, so a ".." in the
  // given path can remove components that came from the current directory. At the root ".." has
  // nothing to remove and is ignored.
  auto add = [&parts](std::wstring_view text, bool trim) {
    size_t pos = 0;
    while (pos <= text.size()) {
      size_t next = text.find(L'\\', pos);
      if (next == std::wstring_view::npos) next = text.size();
      std::wstring_view part = text.substr(pos, next - pos);
      pos = next + 1;
      if (part.empty() || part == L".") continue;
      if (part == L"..") {
        if (!parts.empty()) parts.pop_back();
        continue;
      }
      // A component is the last one only if the text ends with it: in "a\b" that is b, but in
      // "a\b\" the piece after b is empty and b gets the milder trimming. A component trimmed to
      // nothing is dropped below.
      if (trim) part = Trimmed(part, next == text.size());
      if (!part.empty()) parts.emplace_back(part);
    }
  };
  // The base goes first, as the rest is applied on top of it. Its names come from an existing
  // folder and are taken untrimmed.
  add(base, false);
  add(rest, !verbatim);
  std::wstring out = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += L'\\';
    out += parts[i];
  }
  return out;
}

namespace {

// Being a MachineError lets callers of ResolveHostPath catch one type, while Resolve can still
// tell a refused name from other failures.
class InvalidNameError : public MachineError {
 public:
  using MachineError::MachineError;
};

// Refuses a full path holding a component that Windows refuses.
void CheckNames(const std::wstring& full, bool verbatim) {
  size_t pos = 3;  // below the drive root
  while (pos < full.size()) {
    size_t next = full.find(L'\\', pos);
    if (next == std::wstring::npos) next = full.size();
    if (!IsValidComponent(std::wstring_view(full).substr(pos, next - pos), verbatim))
      throw InvalidNameError("invalid file name: " + ToUtf8(full));
    pos = next + 1;
  }
}

}  // namespace

// Turns exceptions into a last error and an empty result. The handler for InvalidNameError must
// stay ahead of the one for its base class, or refused names would be reported as
// ERROR_PATH_NOT_FOUND.
std::optional<fs::path> Resolve(std::wstring_view windowsPath) {
  try {
    return ResolveHostPath(windowsPath);
  } catch (const InvalidNameError&) {
    SetLastError(ERROR_INVALID_NAME);
    return std::nullopt;
  } catch (const MachineError&) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
}

DWORD ErrorFromErrno(int err, const fs::path& path) {
  switch (err) {
    case ENOENT: {
      struct stat st;
      const hostfile::PathAt parent(path.parent_path());
      return (parent.ok() && ::fstatat(parent.dir(), parent.name(), &st, 0) == 0 && S_ISDIR(st.st_mode))
                 ? ERROR_FILE_NOT_FOUND
                 : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBUSY:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    default:
      return ERROR_GEN_FAILURE;
  }
}

bool FailWithErrno(int err, const fs::path& path) {
  return Fail(ErrorFromErrno(err, path));
}

// Lets a machine setting make a call fail: with 5 under /failures/ and the call's name, the last
// error becomes 5 and the result is true. A missing setting, malformed JSON, zero or a value that
// is not an unsigned number means no failure.
bool InjectedFailure(const char* call) {
  const auto setting = Machine::Current().Setting(std::string("/failures/") + call);
  if (!setting) return false;
  // The last argument turns off exceptions; malformed text yields a discarded value, which fails
  // the number test.
  const auto value = nlohmann::json::parse(*setting, nullptr, false);
  if (!value.is_number_unsigned() || value.get<unsigned long long>() == 0) return false;
  SetLastError(static_cast<DWORD>(value.get<unsigned long long>()));
  return true;
}

bool WriteDenied(std::wstring_view windowsPath) {
  const auto setting = Machine::Current().Setting("/failures/files");
  if (!setting) return false;
  const auto value = nlohmann::json::parse(*setting, nullptr, false);
  if (!value.is_object() || !value.contains("denyWrite") || !value["denyWrite"].is_array()) return false;
  // Both sides go through FullPath and upper case, so different spellings of one path compare
  // equal.
  const std::wstring path = ToUpper(FullPath(windowsPath));
  for (const auto& entry : value["denyWrite"]) {
    if (!entry.is_string()) continue;
    const std::wstring denied = ToUpper(FullPath(FromUtf8(entry.get<std::string>())));
    // An empty entry would be a prefix of every path and has no last character for the test below.
    if (denied.empty() || !path.starts_with(denied)) continue;
    if (path.size() == denied.size() || denied.back() == L'\\' || path[denied.size()] == L'\\') {
      SetLastError(ERROR_ACCESS_DENIED);
      return true;
    }
  }
  return false;
}

namespace {
std::mutex g_lockMutex;
// Counts the MachineLock objects alive on this thread, so that a function holding the lock can
// call another that takes it.
thread_local int t_lockDepth = 0;
}  // namespace

// An elevated process leaves no creator on what it makes; CreatorOfNewLink follows the same rule
// for links.
void KeepCreator(int fd) {
  if (!winsim::process::CurrentProcess().elevated) creator::KeepUser(fd);
}

std::optional<std::string> CreatorOfNewLink() {
  if (winsim::process::CurrentProcess().elevated) return std::nullopt;
  return ToUtf8(Machine::Current().UserSid());
}

// Only the outermost lock of a thread does any work; nested ones just raise the depth. The mutex
// keeps the threads of this process apart and the flock keeps other processes out.
MachineLock::MachineLock() {
  if (t_lockDepth++ > 0) return;
  g_lockMutex.lock();
  const fs::path file = StateDir() / "lock";
  // O_CLOEXEC matters here, since a flock lasts until the last copy of its descriptor is closed: a
  // started program that inherited it would keep the machine locked.
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ >= 0) {
    // A signal can interrupt the wait, in which case the lock has not been taken and must be
    // requested again.
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

MachineLock::~MachineLock() {
  // Inner locks return here. The outermost one gives up the flock before the mutex, the reverse of
  // the order in which they were taken.
  if (--t_lockDepth > 0) return;
  if (fd_ >= 0) ::close(fd_);  // releases the flock
  g_lockMutex.unlock();
}

StateFolder::StateFolder(fs::path relative) : relative_(std::move(relative)) {}

// Creates the folder on first use and again when the machine's root changes; otherwise the
// remembered path is returned without touching the disk.
fs::path StateFolder::Path() {
  const fs::path& root = Machine::Current().Root();
  std::lock_guard lock(mutex_);
  if (root.native() != root_) {
    fs::path path = root / relative_;
    std::error_code ec;
    fs::create_directories(path, ec);
    // Returning before root_ is set leaves the cache as it was, so the next call tries to create
    // the folder again.
    if (ec) return path;
    root_ = root.native();
    path_ = std::move(path);
  }
  return path_;
}

fs::path StateDir() {
  // Never destroyed: threads still at work while the process exits use it.
  static StateFolder& folder = *new StateFolder("system/files");
  return folder.Path();
}

FILETIME ToFileTime(ULONGLONG value) {
  return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFF), static_cast<DWORD>(value >> 32)};
}

ULONGLONG FromFileTime(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Whole units of 100 nanoseconds are kept and the remainder is cut off: 250 nanoseconds count as 2
// units.
ULONGLONG FileTimeOf(const struct timespec& time) {
  return static_cast<ULONGLONG>(time.tv_sec) * 10000000ULL + static_cast<ULONGLONG>(time.tv_nsec) / 100 +
         kUnixEpochAsFileTime;
}

struct timespec TimespecOf(ULONGLONG fileTime) {
  const long long since1970 = static_cast<long long>(fileTime) - static_cast<long long>(kUnixEpochAsFileTime);
  long long seconds = since1970 / 10000000;
  long long rest = since1970 % 10000000;
  // Division rounds towards zero, but tv_nsec may not be negative. One unit before 1970 first
  // gives 0 seconds and rest -1, which becomes -1 seconds and 9999999 units, or 999999900
  // nanoseconds.
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>(rest * 100);
  return ts;
}

// Reduces the many access rights to the three that matter for sharing. Executing counts as reading
// and appending as writing; a request for attributes alone sets none of them and yields 0.
DWORD SharingAccessOf(DWORD desired) {
  DWORD access = 0;
  if (desired & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | FILE_READ_DATA)) access |= kReadAccess;
  if (desired & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) access |= kWriteAccess;
  if (desired & (GENERIC_ALL | DELETE)) access |= kDeleteAccess;
  return access;
}

namespace {

struct timespec StatxTime(const struct statx_timestamp& t) {
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(t.tv_sec);
  ts.tv_nsec = static_cast<long>(t.tv_nsec);
  return ts;
}

}  // namespace

std::optional<EntryInfo> InfoOf(const fs::path& host) {
  const hostfile::PathAt at(host);
  if (!at.ok()) return std::nullopt;
  return InfoAt(at.dir(), at.name(), ReadMetadata(host));
}

// Combines what the host file system knows with the stored metadata. The entry itself is examined,
// never the target of a link, and an empty result leaves the reason in errno for the caller.
std::optional<EntryInfo> InfoAt(int dir, const char* name, const Metadata& meta) {
  struct statx stx {};
  if (::statx(dir, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0)
    return std::nullopt;
  EntryInfo info;
  DWORD attributes = 0;
  if (S_ISLNK(stx.stx_mode)) {
    bool directory = meta.directoryLink;
    // Without a stored tag the link is an ordinary symbolic link, and its target decides whether
    // it is a directory; a dangling one counts as a file. With a tag the stored flag decides, so
    // the target need not exist.
    if (!meta.reparseTag) {
      struct stat target;
      directory = ::fstatat(dir, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    }
    info.reparseTag = meta.reparseTag.value_or(IO_REPARSE_TAG_SYMLINK);
    attributes = FILE_ATTRIBUTE_REPARSE_POINT | (directory ? FILE_ATTRIBUTE_DIRECTORY : 0) |
                 (meta.attributes.value_or(directory ? 0 : FILE_ATTRIBUTE_ARCHIVE) & kMetadataAttributes);
  } else if (S_ISDIR(stx.stx_mode)) {
    attributes = FILE_ATTRIBUTE_DIRECTORY |
                 (meta.attributes.value_or(0) & (kMetadataAttributes | FILE_ATTRIBUTE_READONLY));
  } else {
    attributes = meta.attributes.value_or(FILE_ATTRIBUTE_ARCHIVE) & kMetadataAttributes;
    // Counterpart of SetFileAttributesW: for a file, read-only means that the owner's write bit is
    // missing.
    if (!(stx.stx_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    info.size = stx.stx_size;
  }
  // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it stands in when no other attribute is
  // set.
  info.attributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  // A stored creation time wins, then the host's birth time; file systems that report none fall
  // back to the time of last modification.
  const ULONGLONG creation = meta.creation.value_or(
      FileTimeOf(StatxTime((stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime)));
  info.creation = ToFileTime(creation);
  info.lastAccess = ToFileTime(FileTimeOf(StatxTime(stx.stx_atime)));
  info.lastWrite = ToFileTime(FileTimeOf(StatxTime(stx.stx_mtime)));
  return info;
}

std::optional<DWORD> AttributesOf(const fs::path& host) {
  const auto info = InfoOf(host);
  if (!info) return std::nullopt;
  return info->attributes;
}

ULONGLONG TreeSize(const fs::path& folder) {
  ULONGLONG total = 0;
  TreeWalk walk(folder);
  // Steps other than Entry and Leave end the walk. Leave is skipped, as the folder was already
  // seen as an Entry.
  for (TreeWalk::Step step = walk.Next(); step == TreeWalk::Step::Entry || step == TreeWalk::Step::Leave;
       step = walk.Next()) {
    if (step == TreeWalk::Step::Leave) continue;
    const struct stat& status = walk.item().status;
    if (S_ISREG(status.st_mode)) total += static_cast<ULONGLONG>(status.st_size);
    if (S_ISDIR(status.st_mode)) walk.Enter();  // a folder that cannot be read holds nothing
  }
  return total;
}

// Looks for a drive with a declared capacity whose folder contains the path, and subtracts what
// the folder's files take up: 100 declared and 30 used leave 70. An empty result means that no
// such drive sets a limit.
std::optional<ULONGLONG> DeclaredFreeBytes(const fs::path& host) {
  for (const Drive& drive : Machine::Current().Drives()) {
    if (!drive.capacity) continue;
    const fs::path rel = host.lexically_normal().lexically_relative(drive.folder);
    // A relative path that starts with ".." leads out of the drive's folder, so the entry belongs
    // elsewhere; the folder itself gives "." and is accepted.
    if (rel.empty() || *rel.begin() == "..") continue;
    const ULONGLONG used = TreeSize(drive.folder);
    // The values are unsigned, so an overfull drive has to be caught before the subtraction or it
    // would wrap to a huge number.
    return used >= *drive.capacity ? 0 : *drive.capacity - used;
  }
  return std::nullopt;
}

// Follows the Windows convention of two meanings for the result. For "abc", a buffer of 4 is
// filled and 3 is returned; a buffer of 3, or none, stays untouched and 4 is returned, the size
// needed with the terminator.
DWORD CopyOut(const std::wstring& text, LPWSTR buffer, DWORD bufferLength) {
  const auto length = static_cast<DWORD>(text.size());
  if (!buffer || bufferLength <= length) return length + 1;
  text.copy(buffer, length);
  buffer[length] = L'\0';
  return length;
}

}  // namespace winsim::files::detail

namespace winsim::files {
namespace {

// The 32-bit process's view of the system folder: System32 is SysWOW64 except
// for the folders that Windows exempts, and Sysnative reaches the real System32.
std::wstring Redirect(const std::wstring& full) {
  const std::wstring system32 = L"C:\\Windows\\System32";
  const std::wstring sysnative = L"C:\\Windows\\Sysnative";
  // The result is returned at once, so a path through Sysnative is not sent on to SysWOW64 by the
  // rules below.
  if (winpath::IsWithin(full, sysnative)) return system32 + full.substr(sysnative.size());
  if (!winpath::IsWithin(full, system32)) return full;
  for (const wchar_t* exempt : {L"catroot", L"catroot2", L"drivers\\etc", L"LogFiles", L"spool"})
    if (winpath::IsWithin(full, system32 + L"\\" + exempt)) return full;
  // For example, C:\Windows\System32\a.dll becomes C:\Windows\SysWOW64\a.dll, while
  // C:\Windows\System32\drivers\etc\hosts has already been returned unchanged.
  return L"C:\\Windows\\SysWOW64" + full.substr(system32.size());
}

// The names in the host folder, read in one listing; nothing when it cannot be listed.
std::optional<std::unordered_set<std::string>> FolderNames(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Once fdopendir succeeds, the stream owns the descriptor and closedir closes it; after a
  // failure it must be closed by hand.
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  std::unordered_set<std::string> names;
  while (const dirent* entry = ::readdir(dir)) names.emplace(entry->d_name);
  ::closedir(dir);
  return names;
}

}  // namespace

bool IsWriteDenied(std::wstring_view windowsPath) {
  return detail::WriteDenied(windowsPath);
}

bool IsDeviceName(std::wstring_view name) {
  // Only the text before the first period counts, without trailing blanks, so "nul .txt" and
  // "COM1.log" are devices. COM0 and COM10 are not: a port name has exactly four characters and
  // its digit runs from 1 to 9.
  name = name.substr(0, name.find(L'.'));
  while (!name.empty() && name.back() == L' ') name.remove_suffix(1);
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
    if (EqualsNoCase(name, device)) return true;
  // Windows takes the superscript digits one, two and three for port numbers too.
  if (name.size() != 4 ||
      !(EqualsNoCase(name.substr(0, 3), L"COM") || EqualsNoCase(name.substr(0, 3), L"LPT")))
    return false;
  return (name[3] >= L'1' && name[3] <= L'9') ||
         std::wstring_view(L"\u00B9\u00B2\u00B3").find(name[3]) != std::wstring_view::npos;
}

std::filesystem::path ResolveHostPath(std::wstring_view windowsPath) {
  std::wstring full = detail::FullPath(windowsPath);
  if (full.empty()) throw MachineError("empty path");
  // The prefix is looked for in the path as given, because FullPath has already removed it from
  // the full one.
  detail::CheckNames(full, detail::IsVerbatim(windowsPath));
  Machine& machine = Machine::Current();
  // Redirection works on the full path, so relative paths and ".." cannot slip past the comparison
  // with the system folder.
  if (machine.Is64Bit() && !IsFsRedirectionDisabled()) full = Redirect(full);
  return machine.HostPath(full);
}

// Gives one host path per input, in the same order. Paths that follow each other with the same
// folder text share one folder lookup and one listing, so grouped input is cheap; any path the
// shortcut does not cover goes through ResolveHostPath.
std::vector<std::filesystem::path> ResolveHostPaths(const std::vector<std::wstring>& windowsPaths) {
  std::vector<std::filesystem::path> hosts;
  hosts.reserve(windowsPaths.size());
  Machine& machine = Machine::Current();
  const bool redirects = machine.Is64Bit() && !IsFsRedirectionDisabled();
  // The folder of the last path (its text up to the last separator), its host path and the names in it;
  // no names when its files are resolved one by one.
  std::wstring_view folderText;
  std::string folderHost;
  std::optional<std::unordered_set<std::string>> names;
  for (const std::wstring& path : windowsPaths) {
    const size_t cut = path.find_last_of(L"\\/");
    const std::wstring_view name =
        cut == std::wstring::npos ? std::wstring_view() : std::wstring_view(path).substr(cut + 1);
    // A name that Windows neither trims nor refuses is the last name of the full path as it is written.
    const bool plain = !name.empty() && name.back() != L'.' && name.back() != L' ' &&
                       detail::IsValidComponent(name, false) && !detail::IsVerbatim(path);
    if (plain && std::wstring_view(path).substr(0, cut + 1) != folderText) {
      folderText = std::wstring_view(path).substr(0, cut + 1);
      // What redirection does to a path under the system folder depends on its names below it.
      const std::wstring full = detail::FullPath(folderText);
      names.reset();
      // Under C:\Windows two names in one folder can lead to different host folders: in System32,
      // spool stays there while a.dll goes to SysWOW64. With names left empty, such paths are
      // resolved one by one.
      if (!full.empty() && !(redirects && winpath::IsWithin(full, L"C:\\Windows"))) {
        folderHost = ResolveHostPath(folderText).native();
        names = FolderNames(folderHost);
      }
    }
    // A name not in the folder as written is looked for without regard to case.
    const std::string utf8 = plain && names ? ToUtf8(name) : std::string();
    // An empty utf8 covers both a name that is not plain and a folder without a listing, so names
    // is only dereferenced when it holds a value.
    if (utf8.empty() || !names->contains(utf8)) {
      hosts.push_back(ResolveHostPath(path));
      continue;
    }
    std::string host = folderHost;
    if (host.back() != '/') host += '/';
    hosts.emplace_back(std::move(host += utf8));
  }
  return hosts;
}

}  // namespace winsim::files
