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

// The processors this process may run on, at most kMostWorkers.
std::size_t Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int count = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return std::clamp<std::size_t>(count, 1, kMostWorkers);
}

// A folder of the tree from its listing until it is removed. It stays open
// while its subfolders are emptied, which unlink their entries through it.
struct Folder {
  Folder* parent;
  std::string name;
  int fd = -1;
  // Its own listing, and each of its subfolders not yet removed.
  std::atomic<int> pending{1};
  // Entries came while it was listed, and it is listed once more.
  bool listedAgain = false;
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
    const int listed = folder.fd < 0 ? -1 : ::dup(folder.fd);
    DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
    if (listed >= 0 && !listing) ::close(listed);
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
  // then counts it off its parent. A folder a writer added to while it was
  // listed is listed once more.
  void Release(Folder* folder) {
    while (folder && folder->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      if (folder->fd >= 0) {
        ::close(folder->fd);
        if (::unlinkat(ParentFd(*folder), folder->name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
          if (errno == ENOTEMPTY && !folder->listedAgain) {
            folder->listedAgain = true;
            folder->fd = -1;
            folder->pending.store(1, std::memory_order_relaxed);
            Push(folder);
            return;
          }
          Fail();
        }
      }
      Folder* parent = folder->parent;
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
