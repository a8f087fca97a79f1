// Host entries reached whatever the length of their paths.
//
// The host's path calls refuse a path longer than PATH_MAX; a folder tree of
// the machine may be deeper than that. A PathAt names an entry as the
// descriptor of its folder and its last name, for the *at calls (fstatat,
// openat, unlinkat, mkdirat, renameat, ...): a path within the limit is used
// as it is, relative to the current folder (AT_FDCWD); a longer one has its
// folder opened piece by piece, each piece within the limit. Links inside the
// path are followed as the path calls follow them; the last name is the
// caller's to follow or not (AT_SYMLINK_NOFOLLOW, O_NOFOLLOW).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace winsim::hostfile {

// Owns a descriptor: closed when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

class PathAt {
 public:
  explicit PathAt(const std::filesystem::path& path) : PathAt(std::string_view(path.native())) {}
  explicit PathAt(const std::string& path) : PathAt(std::string_view(path)) {}
  explicit PathAt(std::string_view path);

  // False, with errno set to why, when the folder of a long path could not be
  // opened: the call on the entry would have failed for that reason.
  bool ok() const;
  // AT_FDCWD, or the descriptor of the entry's folder.
  int dir() const { return dir_; }
  // The whole path, or the entry's last name.
  const char* name() const { return name_.c_str(); }

 private:
  static constexpr int kUnreachable = -1;

  Descriptor folder_;
  int dir_ = kUnreachable;
  int error_ = 0;
  std::string name_;
};

// Opens a folder by a descriptor of a folder above it and a relative path of
// any length ("a/b/c"), piece by piece; `flags` apply to the last piece
// (O_PATH, O_RDONLY, O_NOFOLLOW, ...), O_DIRECTORY and O_CLOEXEC are added.
// Fails (errno set) like openat.
Descriptor OpenFolderAt(int dir, std::string_view relative, int flags);

}  // namespace winsim::hostfile
