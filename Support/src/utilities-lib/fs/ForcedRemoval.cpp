/*
 * Keeps a queue of targets that one worker thread tries again until they are gone or their tries
 * run out. Callers add under `mutex_` and wake the worker, which takes the whole queue out, works
 * on it unlocked and puts the survivors back. `changed_` serves both the worker's waits and
 * WaitUntilIdle. What is left at destruction gets one more try and then goes to the restart list.
 */
#include "fs/ForcedRemoval.h"

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/machine.h>

#include "errors/ErrorText.h"
#include "log/Log.h"

namespace FSUtilBase {
namespace {

// An entry that someone else has deleted meanwhile counts as removed.
bool IsGone(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

// `worker_` is declared last in the class, so the mutex, the queue and the flags exist before the
// thread starts using them.
ForcedRemoval::ForcedRemoval(Timing timing) : timing_(timing), worker_([this] { RetryThread(); }) {}

ForcedRemoval::~ForcedRemoval() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock: otherwise the worker could test the flag, miss the notification and then
    // wait forever, and join() with it.
    stopping_ = true;
  }
  changed_.notify_all();
  // A round under way is finished first and its survivors are back in `queue_`; after the join the
  // queue needs no lock.
  worker_.join();
  for (const Target& target : queue_)
    if (!TryRemove(target)) ScheduleAtRestart(target.path);
}

ForcedRemoval& ForcedRemoval::Instance() {
  // The destructor hands what is still queued to the restart list and logs it,
  // at the end of the process. Statics end in the reverse order of their
  // construction, so the log and the machine are made first: they outlive this object.
  Log::GetLogger();
  winsim::Machine::Current();
  static ForcedRemoval instance{Timing{}};
  return instance;
}

void ForcedRemoval::AddFile(std::shared_ptr<const FolderHandle> folder, std::wstring name,
                            std::wstring path) {
  Add(std::move(folder), std::move(name), std::move(path), false);
}

void ForcedRemoval::AddFolder(std::shared_ptr<const FolderHandle> folder, std::wstring name,
                              std::wstring path) {
  Add(std::move(folder), std::move(name), std::move(path), true);
}

void ForcedRemoval::Add(std::shared_ptr<const FolderHandle> holder, std::wstring name, std::wstring path,
                        bool folder) {
  {
    std::lock_guard lock(mutex_);
    // With the default timing the tries start about 2 s after the target is added and follow every
    // 5 s, so the twelfth comes after some 57 s (2 + 11 * 5).
    queue_.push_back(Target{std::move(holder), std::move(name), std::move(path), folder, timing_.attempts,
                            std::chrono::steady_clock::now() + timing_.firstDelay});
  }
  changed_.notify_all();
}

void ForcedRemoval::WaitUntilIdle() {
  std::unique_lock lock(mutex_);
  // An empty queue alone is not enough: during a round the targets are out of `queue_` and `busy_`
  // stands for them.
  changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void ForcedRemoval::RetryThread() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (queue_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto due = queue_.front().due;
    for (const Target& target : queue_) due = std::min(due, target.due);
    if (std::chrono::steady_clock::now() < due) {
      // Ends early when a target is added or the object is stopping; the loop then works out the
      // earliest due time again.
      changed_.wait_until(lock, due);
      continue;
    }
    // One round over the due targets, in the order they were added.
    std::deque<Target> round = std::move(queue_);
    // A moved-from deque has no specified content, so it is emptied explicitly before others add
    // to it.
    queue_.clear();
    busy_ = true;
    // File calls can be slow; callers can go on adding targets meanwhile.
    lock.unlock();
    std::deque<Target> kept;
    for (Target& target : round) {
      const auto now = std::chrono::steady_clock::now();
      if (now < target.due) {
        // Not due yet: it keeps its place and uses up no try.
        kept.push_back(std::move(target));
      } else if (!TryRemove(target)) {
        if (--target.triesLeft == 0) {
          LOG_UTIL(Warning) << L"Still not removed after " << timing_.attempts << L" tries: " << target.path;
          ScheduleAtRestart(target.path);
        } else {
          target.due = now + timing_.interval;
          kept.push_back(std::move(target));
        }
      }
    }
    lock.lock();
    // Targets added during the round go behind the survivors, which keeps the order of adding.
    kept.insert(kept.end(), queue_.begin(), queue_.end());
    queue_ = std::move(kept);
    busy_ = false;
    changed_.notify_all();
  }
}

// Chooses the deletion by kind: a file or link by name, `holder` itself when the name is empty,
// else a folder opened anew below `holder`. A folder that still has entries fails here and waits
// for a later round.
bool ForcedRemoval::TryRemove(const Target& target) {
  const FolderHandle& holder = *target.holder;
  DWORD error;
  if (!target.folder) {
    // The read-only flag of a file inside the tree being removed is no reason to keep it.
    error = holder.DeleteEntry(target.name, true);
  } else if (target.name.empty()) {
    error = holder.Delete();
  } else {
    try {
      error = holder.OpenFolder(target.name, FolderHandle::Use::Delete).Delete();
    } catch (const LinkedPathError&) {
      // A link now stands at the folder's name, and it is deleted as a link.
      error = holder.DeleteEntry(target.name);
    } catch (const FileLayerError& failure) {
      error = failure.error();
    }
  }
  if (IsGone(error)) return true;
  if (error != ERROR_SUCCESS) return false;
  LOG_UTIL(Info) << L"Removed " << target.path;
  return true;
}

void ForcedRemoval::ScheduleAtRestart(const std::wstring& path) {
  if (MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
    LOG_UTIL(Warning) << L"Removal at the next restart scheduled for " << path;
    return;
  }
  const DWORD error = GetLastError();
  LOG_UTIL(Warning) << L"Failed to schedule the removal at restart of " << path << L". Error:" << error
                    << L" (" << WinCommon::ErrorCodeToTextW(error, WinCommon::kEnglishLanguageId) << L")";
}

}  // namespace FSUtilBase
