/*
 * Makes host paths usable that are longer than one system call accepts. PathAt passes a short path
 * on unchanged, relative to the current folder; for a long one it has OpenFolderAt walk to the
 * parent folder and keeps that descriptor with the last name.
 */
#include <winsim/path_at.h>

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>

namespace winsim::hostfile {
namespace {

// The bytes of a path that one host call takes, its terminator aside.
constexpr std::size_t kPieceLimit = PATH_MAX - 1;

}  // namespace

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before the other's is taken over, and release() leaves
    // the other without it, so each is closed once.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Descriptor OpenFolderAt(int dir, std::string_view relative, int flags) {
  Descriptor current;
  int at = dir;
  std::size_t pos = 0;
  for (;;) {
    std::size_t end = relative.size();
    if (end - pos > kPieceLimit) {
      // The slash may stand right after a full piece, which then has exactly kPieceLimit bytes.
      end = relative.rfind('/', pos + kPieceLimit);
      if (end == std::string_view::npos || end <= pos) {
        errno = ENAMETOOLONG;
        return {};
      }
    }
    const bool last = end == relative.size();
    const std::string piece(pos == end ? std::string_view(".") : relative.substr(pos, end - pos));
    // The caller's flags count for the last folder only. The previous folder stays open until
    // openat has used it, as the assignment closes it afterwards.
    current = Descriptor(::openat(at, piece.c_str(), (last ? flags : O_PATH) | O_DIRECTORY | O_CLOEXEC));
    if (!current.ok() || last) return current;
    at = current.get();
    pos = end;
    while (pos < relative.size() && relative[pos] == '/') ++pos;  // a piece never starts at the root
  }
}

PathAt::PathAt(std::string_view path) {
  if (path.size() <= kPieceLimit) {
    dir_ = AT_FDCWD;
    name_ = path;
    return;
  }
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {  // one name longer than any name can be: the call refuses it
    dir_ = AT_FDCWD;
    name_ = path;
    return;
  }
  const std::string_view folder = slash == 0 ? std::string_view("/") : path.substr(0, slash);
  name_ = path.substr(slash + 1);
  folder_ = OpenFolderAt(AT_FDCWD, folder, O_PATH);
  if (folder_.ok())
    dir_ = folder_.get();
  else
    error_ = errno;
}

bool PathAt::ok() const {
  if (dir_ != kUnreachable) return true;
  // Puts back the errno of the failed walk, which later calls may have overwritten.
  errno = error_;
  return false;
}

}  // namespace winsim::hostfile
