#include <winsim/host_file.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace winsim::hostfile {

std::optional<std::string> Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return std::move(buffer).str();
}

void WriteAtomic(const std::filesystem::path& path, std::string_view bytes,
                 std::optional<std::filesystem::perms> permissions) {
  static std::atomic<unsigned> counter{0};
  auto temp = path;
  temp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    throw std::filesystem::filesystem_error("open", temp, std::error_code(errno, std::generic_category()));
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      throw std::filesystem::filesystem_error("write", temp, std::error_code(err, std::generic_category()));
    }
    written += static_cast<size_t>(n);
  }
  if (permissions && ::fchmod(fd, static_cast<mode_t>(*permissions)) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    throw std::filesystem::filesystem_error("chmod", temp, std::error_code(err, std::generic_category()));
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw std::filesystem::filesystem_error("close", temp, std::error_code(err, std::generic_category()));
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    ::unlink(temp.c_str());
    throw std::filesystem::filesystem_error("rename", temp, path, ec);
  }
}

ExclusiveLock::ExclusiveLock(const std::filesystem::path& path) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0)
    throw std::filesystem::filesystem_error("open", path, std::error_code(errno, std::generic_category()));
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

ExclusiveLock::~ExclusiveLock() {
  ::close(fd_);  // releases the lock
}

}  // namespace winsim::hostfile
