/*
 * Turns host paths into open folder descriptors and keeps them in a table by path. Find() and
 * Make() share one recursive walk that goes up to the nearest folder already in the table, then
 * opens one name at a time on the way back down; they differ in what happens at a missing name or
 * a link. The root is put in the table first and stays there, which ends the recursion. The device
 * and inode noted at opening let Moved() tell later whether a name still leads to the same folder.
 */
#include "install_folders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include <winsim/errors.h>
#include <winsim/machine.h>

#include "package.h"

namespace winsim::msi {
namespace {

namespace fs = std::filesystem;

// O_NOFOLLOW with O_DIRECTORY makes the opening of a link fail, with ELOOP or ENOTDIR, which
// Walk() tells apart from a missing name.
constexpr int kHeldFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

[[noreturn]] void ThrowFolderError(const char* what, const std::string& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Gives "/m/a/" and "/m/a" the same key in the table; a lone "/" stays.
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

// The path goes through this process's descriptor number, so it is valid only while `folder` is
// held and only in this process.
fs::path PathIn(const HeldFolder& folder, const std::string& name) {
  return fs::path("/proc/self/fd") / std::to_string(folder->get()) / name;
}

InstallFolders::InstallFolders()
    : root_(WithoutTrailingSlashes(fs::absolute(Machine::Current().Root()).lexically_normal().native())) {
  auto root =
      std::make_shared<hostfile::Descriptor>(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root->ok()) ThrowFolderError("open", root_, errno);
  struct stat st;
  if (::fstat(root->get(), &st) != 0) ThrowFolderError("stat", root_, errno);
  // The root has no parent key and no name, which is why Forget() and Moved() pass over it.
  held_.emplace(root_, Held{std::move(root), {}, {}, st.st_dev, st.st_ino});
}

HeldFolder InstallFolders::Find(const fs::path& folder) {
  return Walk(WithoutTrailingSlashes(folder.native()), false);
}

HeldFolder InstallFolders::Make(const fs::path& folder) {
  return Walk(WithoutTrailingSlashes(folder.native()), true);
}

HeldFolder InstallFolders::Walk(const std::string& key, bool make) {
  if (const auto found = held_.find(key); found != held_.end()) return found->second.folder;
  const size_t slash = key.rfind('/');
  const std::string_view name =
      slash == std::string::npos ? std::string_view() : std::string_view(key).substr(slash + 1);
  // With the root "/m" this refuses "/m" itself, "/mx/a" and "/m/a/..". In "/m/../a" the last name
  // passes here, and the ".." is caught when the walk takes the parent key.
  if (key.size() <= root_.size() + 1 || key.compare(0, root_.size(), root_) != 0 ||
      key[root_.size()] != '/' || name.empty() || name == "." || name == "..") {
    if (make) throw PackageError(ERROR_INSTALL_FAILURE, key + " is outside the machine");
    return nullptr;
  }
  const std::string parentKey = key.substr(0, slash);
  const HeldFolder parent = Walk(parentKey, make);
  if (!parent) return nullptr;
  const std::string entry(name);
  hostfile::Descriptor opened(::openat(parent->get(), entry.c_str(), kHeldFolderFlags));
  if (!opened.ok() && errno == ENOENT && make) {
    // EEXIST means that something else made the entry since the first try; the second opening
    // finds out whether it is a folder.
    if (::mkdirat(parent->get(), entry.c_str(), 0755) != 0 && errno != EEXIST)
      ThrowFolderError("mkdir", key, errno);
    opened = hostfile::Descriptor(::openat(parent->get(), entry.c_str(), kHeldFolderFlags));
  }
  if (!opened.ok()) {
    if (errno == ENOENT) return nullptr;
    if (errno != ELOOP && errno != ENOTDIR) ThrowFolderError("open", key, errno);
    if (make) throw FolderLinkError(key, key + " is a link or a file, not a folder");
    // Each path is noted once, however often it is looked up.
    if (std::find(links_.begin(), links_.end(), fs::path(key)) == links_.end()) links_.emplace_back(key);
    return nullptr;
  }
  struct stat st;
  if (::fstat(opened.get(), &st) != 0) ThrowFolderError("stat", key, errno);
  auto folder = std::make_shared<const hostfile::Descriptor>(std::move(opened));
  held_.emplace(key, Held{folder, parentKey, entry, st.st_dev, st.st_ino});
  return folder;
}

// The slash test keeps "/m/ab" in the table when "/m/a" is forgotten. Only the table's share is
// dropped: a descriptor that someone else still holds stays open.
void InstallFolders::Forget(const fs::path& folder) {
  const std::string key = WithoutTrailingSlashes(folder.native());
  if (key == root_) return;
  std::erase_if(held_, [&](const auto& item) {
    const std::string& path = item.first;
    return path == key ||
           (path.size() > key.size() && path.compare(0, key.size(), key) == 0 && path[key.size()] == '/');
  });
}

std::optional<fs::path> InstallFolders::Moved() const {
  for (const auto& [path, held] : held_) {
    if (path == root_) continue;
    const auto parent = held_.find(held.parent);
    if (parent == held_.end()) continue;
    struct stat st;
    // The name is looked up in the held parent without following a link. A missing entry, one that
    // is no folder, and another folder under the same name all count as moved.
    if (::fstatat(parent->second.folder->get(), held.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode) || st.st_dev != held.device || st.st_ino != held.inode)
      return fs::path(path);
  }
  return std::nullopt;
}

}  // namespace winsim::msi
