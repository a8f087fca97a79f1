#include "folder_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace winsim::msi {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Unlinks in different folders run side by side in the file system; past a few
// threads they wait on its journal.
constexpr unsigned kMostWorkers = 4;

bool IsDotName(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

bool RemoveFolderAt(int parent, const char* name);

// The processors this process may run on, at most kMostWorkers.
std::size_t Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int count = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return std::clamp<std::size_t>(count, 1, kMostWorkers);
}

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
    if (IsDotName(name)) continue;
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

// A folder of the tree from its listing until it is removed. It stays open
// while its subfolders are emptied, which unlink their entries through it.
struct Folder {
  Folder* parent;
  std::string name;
  int fd = -1;
  // Its own listing, and each of its subfolders not yet removed.
  std::atomic<int> pending{1};
};

// Empties a tree with a few threads: each folder's files are unlinked by the
// thread that lists it, its subfolders are handed to whichever thread is free,
// and a folder is removed by the thread that removes the last of its
// subfolders. Folders are taken last-found-first, so the open ones are about
// the tree's depth for each thread.
class TreeRemoval {
 public:
  explicit TreeRemoval(int topParent) : topParent_(topParent), mostHelpers_(Processors() - 1) {}

  bool Run(const char* name) {
    Push(new Folder{nullptr, name});
    RemoveThread();
    std::vector<std::thread> helpers;
    {
      std::lock_guard lock(lock_);
      helpers.swap(helpers_);
    }
    for (std::thread& helper : helpers) helper.join();
    return removed_;
  }

 private:
  int ParentFd(const Folder& folder) const { return folder.parent ? folder.parent->fd : topParent_; }

  void Push(Folder* folder) {
    std::lock_guard lock(lock_);
    queue_.push_back(folder);
    ++outstanding_;
    if (queue_.size() > 1 && helpers_.size() < mostHelpers_) {
      try {
        helpers_.emplace_back([this] { RemoveThread(); });
      } catch (const std::system_error&) {
        mostHelpers_ = helpers_.size();  // the threads there are share the work
      }
    }
    ready_.notify_one();
  }

  void RemoveThread() {
    std::unique_lock lock(lock_);
    for (;;) {
      ready_.wait(lock, [this] { return !queue_.empty() || outstanding_ == 0; });
      if (queue_.empty()) return;
      Folder* folder = queue_.back();
      queue_.pop_back();
      lock.unlock();
      List(*folder);
      lock.lock();
      if (--outstanding_ == 0) ready_.notify_all();
    }
  }

  void List(Folder& folder) {
    folder.fd = ::openat(ParentFd(folder), folder.name.c_str(), kFolderFlags);
    if (folder.fd < 0 && errno != ENOENT) Fail();
    DIR* listing = folder.fd < 0 ? nullptr : ::fdopendir(::dup(folder.fd));
    if (folder.fd >= 0 && !listing) Fail();
    while (const dirent* entry = listing ? ::readdir(listing) : nullptr) {
      const char* name = entry->d_name;
      if (IsDotName(name)) continue;
      bool subfolder = entry->d_type == DT_DIR;
      if (!subfolder && ::unlinkat(folder.fd, name, 0) != 0) {
        subfolder = errno == EISDIR;  // a folder the listing did not type
        if (!subfolder && errno != ENOENT) Fail();
      }
      if (subfolder) {
        folder.pending.fetch_add(1, std::memory_order_relaxed);
        Push(new Folder{&folder, name});
      }
    }
    if (listing) ::closedir(listing);
    Release(&folder);
  }

  // Counts off one of the folder's pending parts; the last removes the folder,
  // then counts it off its parent.
  void Release(Folder* folder) {
    while (folder && folder->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      Folder* parent = folder->parent;
      const bool opened = folder->fd >= 0;
      if (opened) ::close(folder->fd);
      const int from = ParentFd(*folder);
      if (opened && ::unlinkat(from, folder->name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT &&
          !(errno == ENOTEMPTY && RemoveFolderAt(from, folder->name.c_str())))
        Fail();
      delete folder;
      folder = parent;
    }
  }

  void Fail() { removed_.store(false, std::memory_order_relaxed); }

  const int topParent_;
  std::atomic<bool> removed_{true};
  std::mutex lock_;
  std::condition_variable ready_;
  std::vector<Folder*> queue_;
  std::size_t outstanding_ = 0;  // folders queued or being listed
  std::size_t mostHelpers_;
  std::vector<std::thread> helpers_;
};

}  // namespace

bool RemoveFolderTree(const std::filesystem::path& folder) {
  const std::filesystem::path parent = folder.parent_path();
  const int dir = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno == ENOENT;
  const bool removed = TreeRemoval(dir).Run(folder.filename().c_str());
  ::close(dir);
  return removed;
}

}  // namespace winsim::msi
