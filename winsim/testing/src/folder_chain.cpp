/*
 * Builds a chain of equally named nested folders, optionally with a one-byte file in each new one,
 * working from descriptor to descriptor so that the depth is not bounded by the system's path
 * length limit.
 */
#include <winsim/testing/folder_chain.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <winsim/path_at.h>

namespace winsim::testing {
namespace {

[[noreturn]] void Throw(const char* what, const std::filesystem::path& path) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

}  // namespace

std::filesystem::path MakeFolderChain(const std::filesystem::path& folder, int depth, const std::string& name,
                                      const std::string& fileName) {
  std::filesystem::create_directories(folder);
  hostfile::Descriptor current(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current.ok()) Throw("open", folder);
  std::string path = folder.native();
  for (int level = 0; level < depth; ++level) {
    // The full path serves error messages and the result; the calls below take just one name
    // relative to the open folder. A folder of that name that already exists makes mkdirat fail,
    // so a chain cannot be built twice in one place.
    path += "/" + name;
    if (::mkdirat(current.get(), name.c_str(), 0755) != 0) Throw("mkdir", path);
    current = hostfile::Descriptor(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.ok()) Throw("open", path);
    if (fileName.empty()) continue;
    const hostfile::Descriptor file(
        ::openat(current.get(), fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file.ok() || ::write(file.get(), "x", 1) != 1) Throw("write", path + "/" + fileName);
  }
  return path;
}

}  // namespace winsim::testing
