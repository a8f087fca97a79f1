#include "folder_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace winsim::msi {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool RemoveFolderAt(int parent, const char* name);

// Unlinks what the open folder `dir` holds, in one pass of its listing; closes `dir`.
bool RemoveEntries(int dir) {
  DIR* listing = ::fdopendir(dir);
  if (!listing) {
    ::close(dir);
    return false;
  }
  bool removed = true;
  while (const dirent* entry = ::readdir(listing)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    bool gone = false;
    if (entry->d_type == DT_DIR)
      gone = RemoveFolderAt(dir, name);
    else if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT)
      gone = true;
    else
      gone = errno == EISDIR && RemoveFolderAt(dir, name);  // a folder the listing did not type
    removed = removed && gone;
  }
  ::closedir(listing);
  return removed;
}

// Removes the folder `name` of the open folder `parent` with what it holds. An
// entry added while the folder is listed leaves it not empty: one more pass
// takes it.
bool RemoveFolderAt(int parent, const char* name) {
  for (int pass = 0; pass < 2; ++pass) {
    const int dir = ::openat(parent, name, kFolderFlags);
    if (dir < 0) return errno == ENOENT;
    const bool emptied = RemoveEntries(dir);
    if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    if (!emptied || errno != ENOTEMPTY) return false;
  }
  return false;
}

}  // namespace

bool RemoveFolderTree(const std::filesystem::path& folder) {
  const std::filesystem::path parent = folder.parent_path();
  const int dir = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno == ENOENT;
  const bool removed = RemoveFolderAt(dir, folder.filename().c_str());
  ::close(dir);
  return removed;
}

}  // namespace winsim::msi
