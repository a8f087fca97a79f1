// Removal later of files and folders that could not be deleted at once
// (held open by a process, read-only, a folder not yet empty).
//
// A worker thread retries each target a bounded number of times, spaced in
// time; a target that still resists after its last try, or that is still
// queued when the object is destroyed (at the end of the process), is recorded
// for deletion at the next restart of Windows (MoveFileExW with
// MOVEFILE_DELAY_UNTIL_REBOOT, which needs administrator rights). Targets are
// tried in the order they were added, so files go before the folders that
// hold them. Each target is named through a folder handle the caller opened
// (FolderHandle) and is tried through it alone, never by its path again, so a
// folder renamed and replaced by a link meanwhile sends no deletion through
// the link; only the restart list, which Windows works through before any
// user can act, takes the path. Only the targets themselves are touched:
// removals never follow a link, and nothing is written anywhere but the
// restart list.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fs/FolderHandle.h"

namespace FSUtilBase {

class ForcedRemoval {
 public:
  struct Timing {
    std::chrono::milliseconds firstDelay{2000};
    std::chrono::milliseconds interval{5000};
    unsigned attempts = 12;
  };

  explicit ForcedRemoval(Timing timing);
  // Makes one last try, records what remains for the restart, stops the worker.
  ~ForcedRemoval();
  ForcedRemoval(const ForcedRemoval&) = delete;
  ForcedRemoval& operator=(const ForcedRemoval&) = delete;

  // The process-wide object (default timing), created on first use.
  static ForcedRemoval& Instance();

  // The file or link `name` of `folder`, whose full path is `path`.
  void AddFile(std::shared_ptr<const FolderHandle> folder, std::wstring name, std::wstring path);
  // The folder `name` of `folder`, or `folder` itself when `name` is empty.
  void AddFolder(std::shared_ptr<const FolderHandle> folder, std::wstring name, std::wstring path);
  // Blocks until every queued target is removed or recorded for the restart.
  void WaitUntilIdle();

 private:
  struct Target {
    std::shared_ptr<const FolderHandle> holder;
    std::wstring name;
    std::wstring path;
    bool folder = false;
    unsigned triesLeft = 0;
    std::chrono::steady_clock::time_point due;
  };

  void Add(std::shared_ptr<const FolderHandle> holder, std::wstring name, std::wstring path, bool folder);
  void RetryThread();
  // Tries once; true when the target is gone.
  static bool TryRemove(const Target& target);
  static void ScheduleAtRestart(const std::wstring& path);

  const Timing timing_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Target> queue_;
  bool stopping_ = false;
  bool busy_ = false;
  std::thread worker_;
};

}  // namespace FSUtilBase
