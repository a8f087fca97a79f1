/*
 * Walks a folder tree depth first with a stack of listed levels and one descriptor, for the top
 * level's folder. Push lists a folder and makes it the top, Next hands out its items and then
 * climbs through "..", and Enter descends into the item last given. A failure in Next or at
 * construction sticks in failed_.
 */
#include "tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace winsim::files::detail {

TreeWalk::TreeWalk(const std::filesystem::path& root) {
  failed_ = !Push(hostfile::OpenFolderAt(AT_FDCWD, root.native(), O_RDONLY));
}

TreeWalk::TreeWalk(int dir, const std::string& name) {
  failed_ = !Push(
      hostfile::Descriptor(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
}

bool TreeWalk::Push(hostfile::Descriptor folder) {
  struct stat status;
  if (!folder.ok() || ::fstat(folder.get(), &status) != 0) return false;
  Level level;
  level.device = status.st_dev;
  level.inode = status.st_ino;
  {
    // fdopendir takes over its descriptor and closedir closes it, so it gets a duplicate and
    // folder stays open for fstatat below. If fdopendir fails, listing still owns the duplicate
    // and closes it.
    hostfile::Descriptor listing(::dup(folder.get()));
    DIR* dir = listing.ok() ? ::fdopendir(listing.get()) : nullptr;
    if (!dir) return false;
    listing.release();
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") level.items.push_back({std::string(name), {}});
    }
    ::closedir(dir);
  }
  // An entry removed since the listing is left out.
  std::erase_if(level.items, [&folder](Item& item) {
    return ::fstatat(folder.get(), item.name.c_str(), &item.status, AT_SYMLINK_NOFOLLOW) != 0;
  });
  std::sort(level.items.begin(), level.items.end(),
            [](const Item& a, const Item& b) { return a.name < b.name; });
  // Nothing of the walk changes before this point, so a failed Push leaves it where it was.
  levels_.push_back(std::move(level));
  folder_ = std::move(folder);
  return true;
}

TreeWalk::Step TreeWalk::Next() {
  if (failed_) return Step::Failed;
  if (levels_.empty()) return Step::End;
  Level& level = levels_.back();
  if (level.next < level.items.size()) {
    // item() reads next - 1, so the first call moves next from 0 to 1 and gives items[0]. The
    // index rests while a subfolder is walked, so at Leave item() is that subfolder again.
    ++level.next;
    return Step::Entry;
  }
  if (levels_.size() == 1) {
    levels_.pop_back();
    return Step::End;
  }
  hostfile::Descriptor parent(::openat(folder_.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Popped before the check, so that back() is the parent's level, which ".." has to match.
  levels_.pop_back();
  struct stat status;
  if (!parent.ok() || ::fstat(parent.get(), &status) != 0) {
    failed_ = true;
    return Step::Failed;
  }
  if (status.st_dev != levels_.back().device || status.st_ino != levels_.back().inode) {
    errno = ESTALE;  // the folder was moved while it was walked
    failed_ = true;
    return Step::Failed;
  }
  folder_ = std::move(parent);
  return Step::Leave;
}

bool TreeWalk::Enter() {
  const Item entered = item();
  hostfile::Descriptor sub(
      ::openat(folder_.get(), entered.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status;
  if (!sub.ok() || ::fstat(sub.get(), &status) != 0) return false;
  if (status.st_dev != entered.status.st_dev || status.st_ino != entered.status.st_ino) {
    errno = ESTALE;  // another folder took its name since it was listed
    return false;
  }
  return Push(std::move(sub));
}

}  // namespace winsim::files::detail
