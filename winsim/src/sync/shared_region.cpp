#include "shared_region.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <new>

#include <winsim/errors.h>
#include <winsim/machine.h>
#include <winsim/text.h>

namespace fs = std::filesystem;

namespace winsim::sync {
namespace {

constexpr std::uint32_t kMagic = 0x4F534D57;  // "WMSO"
constexpr std::size_t kRegionSize = 4096;

struct Header {
  std::uint32_t magic;
  std::uint32_t type;
};
static_assert(sizeof(Header) + SharedRegion::kDataSize <= kRegionSize);

fs::path ObjectsDir() {
  return Machine::Current().SystemDir() / "objects";
}

// A file name for an object name: readable where the name is plain, a hash
// where it is too long for a file name.
std::string FileNameOf(std::wstring_view name) {
  const std::string utf8 = ToUtf8(name);
  std::string out = "o-";
  for (unsigned char c : utf8) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == ' ') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  if (out.size() <= 200) return out;
  std::uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : utf8) hash = (hash ^ c) * 1099511628211ULL;
  char buf[32];
  std::snprintf(buf, sizeof buf, "h-%016llx", static_cast<unsigned long long>(hash));
  return buf;
}

// Serialises creation, opening and removal of named objects among the
// machine's processes.
class GuardLock {
 public:
  GuardLock() {
    const fs::path dir = ObjectsDir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    fd_ = ::open((dir / ".guard").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~GuardLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

void* Map(int fd) {
  void* memory = ::mmap(nullptr, kRegionSize, PROT_READ | PROT_WRITE,
                        fd >= 0 ? MAP_SHARED : MAP_SHARED | MAP_ANONYMOUS, fd, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

DWORD ErrorOfErrno(int error) {
  switch (error) {
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    default:
      return ERROR_NOT_ENOUGH_MEMORY;
  }
}

}  // namespace

std::shared_ptr<SharedRegion> SharedRegion::Create(std::wstring_view name, ObjectType type,
                                                   void (*initialise)(void*, const void*), const void* arg,
                                                   bool& existed, DWORD& error) {
  existed = false;
  GuardLock guard;
  if (!guard.ok()) {
    error = ErrorOfErrno(errno);
    return nullptr;
  }
  std::shared_ptr<SharedRegion> region(new SharedRegion);
  region->path_ = ObjectsDir() / FileNameOf(name);
  int fd = ::open(region->path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Left behind by holders that are all gone: the name is free.
      ::unlink(region->path_.c_str());
      ::close(fd);
      fd = -1;
    } else {
      if (!region->Attach(fd, type, error)) return nullptr;
      existed = true;
      return region;
    }
  }
  fd = ::open(region->path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 || ::ftruncate(fd, kRegionSize) != 0) {
    error = ErrorOfErrno(errno);
    if (fd >= 0) {
      ::unlink(region->path_.c_str());
      ::close(fd);
    }
    return nullptr;
  }
  region->fd_ = fd;
  ::flock(fd, LOCK_SH);
  region->memory_ = Map(fd);
  if (!region->memory_) {
    error = ErrorOfErrno(errno);
    ::unlink(region->path_.c_str());
    region->Discard();
    return nullptr;
  }
  initialise(region->Data(), arg);
  auto* header = static_cast<Header*>(region->memory_);
  header->type = static_cast<std::uint32_t>(type);
  header->magic = kMagic;
  return region;
}

bool SharedRegion::Attach(int fd, ObjectType type, DWORD& error) {
  ::flock(fd, LOCK_SH);
  fd_ = fd;
  memory_ = Map(fd);
  if (!memory_) {
    error = ErrorOfErrno(errno);
    Discard();
    return false;
  }
  const auto* header = static_cast<const Header*>(memory_);
  if (header->magic != kMagic || header->type != static_cast<std::uint32_t>(type)) {
    error = ERROR_INVALID_HANDLE;
    Discard();
    return false;
  }
  return true;
}

std::shared_ptr<SharedRegion> SharedRegion::Open(std::wstring_view name, ObjectType type, DWORD& error) {
  GuardLock guard;
  if (!guard.ok()) {
    error = ErrorOfErrno(errno);
    return nullptr;
  }
  std::shared_ptr<SharedRegion> region(new SharedRegion);
  region->path_ = ObjectsDir() / FileNameOf(name);
  const int fd = ::open(region->path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    ::unlink(region->path_.c_str());
    ::close(fd);
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  if (!region->Attach(fd, type, error)) return nullptr;
  return region;
}

std::shared_ptr<SharedRegion> SharedRegion::CreateUnnamed(void (*initialise)(void*, const void*),
                                                          const void* arg) {
  std::shared_ptr<SharedRegion> region(new SharedRegion);
  region->memory_ = Map(-1);
  if (!region->memory_) throw std::bad_alloc();
  initialise(region->Data(), arg);
  return region;
}

SharedRegion::~SharedRegion() {
  if (memory_ && !keepMapped_) ::munmap(memory_, kRegionSize);
  if (fd_ < 0) return;
  GuardLock guard;
  // The last holder removes the name; a holder that cannot tell leaves the
  // file, which the next creator treats as free.
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) ::unlink(path_.c_str());
  ::close(fd_);
}

void SharedRegion::Discard() {
  if (memory_) ::munmap(memory_, kRegionSize);
  memory_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void* SharedRegion::Data() const {
  return static_cast<char*>(memory_) + sizeof(Header);
}

}  // namespace winsim::sync
