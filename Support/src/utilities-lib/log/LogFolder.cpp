#include "log/LogFolder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <winsim/machine.h>
#include <winsim/winpath.h>

namespace Log {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// The subfolder `name` of `parent`, made when missing; never a link.
winsim::hostfile::Descriptor OpenOrMakeAt(int parent, const fs::path& name, const fs::path& whole) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  winsim::hostfile::Descriptor folder(::openat(parent, name.c_str(), kFlags));
  if (!folder.ok() && errno == ENOENT) {
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
      Fail("cannot make the log folder", whole, errno);
    folder = winsim::hostfile::Descriptor(::openat(parent, name.c_str(), kFlags));
  }
  if (!folder.ok()) {
    // O_NOFOLLOW meets a link as ELOOP; with O_DIRECTORY some kernels answer ENOTDIR.
    struct stat st;
    const bool link = errno == ELOOP ||
                      (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode));
    Fail(link ? "the log folder passes through a link" : "cannot open the log folder", whole,
         link ? ELOOP : errno);
  }
  return folder;
}

}  // namespace

winsim::hostfile::Descriptor OpenLogFolder(const std::wstring& folder) {
  const winsim::Machine& machine = winsim::Machine::Current();
  const std::wstring normalized = winsim::winpath::Normalize(folder);
  const wchar_t drive = winsim::winpath::DriveLetter(normalized);
  if (!drive) Fail("the log folder is not on a drive", fs::path(), EINVAL);
  const fs::path root = machine.HostPath(std::wstring{drive, L':', L'\\'});
  const fs::path host = machine.HostPath(normalized).lexically_normal();
  const fs::path relative = host.lexically_relative(root.lexically_normal());
  for (const fs::path& name : relative)
    if (name == "..") Fail("the log folder is outside its drive", host, EINVAL);

  winsim::hostfile::Descriptor current(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current.ok()) Fail("cannot open the log folder's drive", root, errno);
  for (const fs::path& name : relative) {
    if (name.empty() || name == ".") continue;
    current = OpenOrMakeAt(current.get(), name, host);
  }
  return current;
}

}  // namespace Log
