#include <winsim/host_file.h>
#include <winsim/path_at.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <mutex>
#include <system_error>

namespace winsim::hostfile {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporaryMark = ".tmp.";
constexpr std::size_t kTemporaryDigits = 16;
constexpr int kNameAttempts = 8;

std::mutex g_forcedMutex;
std::string g_forcedDigits;

[[noreturn]] void Throw(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

std::string RandomDigits() {
  {
    std::lock_guard lock(g_forcedMutex);
    if (!g_forcedDigits.empty()) return g_forcedDigits;
  }
  unsigned char bytes[kTemporaryDigits / 2];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Throw("getrandom", {}, errno);
    filled += static_cast<std::size_t>(n);
  }
  std::string digits;
  for (const unsigned char b : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", b);
    digits += pair;
  }
  return digits;
}

// The target whose temporary the entry's name is; empty when it is none.
std::string_view TargetOfTemporary(std::string_view entry) {
  const std::size_t suffix = kTemporaryMark.size() + kTemporaryDigits;
  if (entry.size() <= suffix || entry.substr(entry.size() - suffix, kTemporaryMark.size()) != kTemporaryMark)
    return {};
  for (const char c : entry.substr(entry.size() - kTemporaryDigits))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  return entry.substr(0, entry.size() - suffix);
}

// Removes the temporaries of the targets that no writer holds: debris of
// writers that were killed, or links planted where a temporary would go.
void RemoveDebris(const fs::path& folder, const std::function<bool(std::string_view)>& isTarget) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const int dirFd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view target = TargetOfTemporary(entry->d_name);
    if (target.empty() || !isTarget(target)) continue;
    struct stat st;
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) {
      if (!S_ISDIR(st.st_mode)) ::unlinkat(dirFd, entry->d_name, 0);
      continue;
    }
    const Descriptor fd(::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) ::unlinkat(dirFd, entry->d_name, 0);
  }
  ::closedir(dir);
}

// Creates and locks a new temporary file of the target. A name that exists
// (also as a link) is never opened; a file removed as debris between its
// creation and its lock is given up for a new name.
int CreateTemporary(const fs::path& target, fs::path& temp) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temp = target;
    temp += std::string(kTemporaryMark) + RandomDigits();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      Throw("open", temp, errno);
    }
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat opened, named;
    if (::fstat(fd, &opened) == 0 && ::lstat(temp.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
        opened.st_dev == named.st_dev)
      return fd;
    ::close(fd);
  }
  Throw("open", temp, EEXIST);
}

void WriteAll(int fd, const fs::path& temp, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      Throw("write", temp, errno);
    }
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::optional<std::string> Read(const fs::path& path, std::uint64_t limit) {
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat st;
  // A second link is refused; no link at all means a writer replaced the file after it was opened, and the
  // version opened is read whole.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > limit) return std::nullopt;
  // The file may grow while it is read: one byte past the limit is enough to refuse it. The bytes go straight
  // into the result, never through a buffer on the stack: a crash routine reads on a small signal stack.
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t size = 0;
  for (;;) {
    if (size == bytes.size())
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size * 2, limit + 1)));
    const ssize_t n = ::read(fd.get(), bytes.data() + size, bytes.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) {
      bytes.resize(size);
      return bytes;
    }
    size += static_cast<std::size_t>(n);
    if (size > limit) return std::nullopt;
  }
}

bool AppendLine(const fs::path& path, std::string_view line, fs::perms permissions) {
  const Descriptor fd(::open(path.c_str(),
                             O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                             static_cast<mode_t>(permissions) & 07777));
  if (fd.get() < 0) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    errno = EPERM;
    return false;
  }
  ssize_t written = 0;
  do {
    written = ::write(fd.get(), line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0) return false;
  if (static_cast<std::size_t>(written) != line.size()) {
    errno = ENOSPC;
    return false;
  }
  return true;
}

void WriteAtomic(const fs::path& path, std::string_view bytes, std::optional<fs::perms> permissions) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string name = path.filename().string();
  RemoveDebris(folder, [&name](std::string_view target) { return target == name; });
  fs::path temp;
  const Descriptor fd(CreateTemporary(path, temp));
  try {
    const auto mode = permissions ? static_cast<mode_t>(*permissions) : mode_t{0644};
    if (::fchmod(fd.get(), mode & 07777) != 0) Throw("chmod", temp, errno);
    WriteAll(fd.get(), temp, bytes);
    if (::fsync(fd.get()) != 0) Throw("fsync", temp, errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      const int err = errno;
      throw fs::filesystem_error("rename", temp, path, std::error_code(err, std::generic_category()));
    }
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
}

void RemoveTemporaries(const fs::path& folder, const std::set<std::string>& targets) {
  if (targets.empty()) return;
  RemoveDebris(folder, [&targets](std::string_view target) { return targets.contains(std::string(target)); });
}

void SetTemporaryNameForTesting(std::string digits) {
  std::lock_guard lock(g_forcedMutex);
  g_forcedDigits = std::move(digits);
}

ExclusiveLock::ExclusiveLock(const fs::path& path) {
  // A link in the lock's place is refused: nothing is made or opened where it points.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) Throw("open", path, errno);
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

ExclusiveLock::~ExclusiveLock() {
  ::close(fd_);  // releases the lock
}

}  // namespace winsim::hostfile
