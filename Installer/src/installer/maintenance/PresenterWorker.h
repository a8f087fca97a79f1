// The worker thread of a maintenance page's presenter: one run at a time, a
// start during a run refused, a stop that waits a bounded time and then
// interrupts. The body owns what it uses (it holds its presenter), so no
// worker outlives its presenter's members.
#pragma once

#include <atomic>
#include <functional>

#include <boost/thread/thread.hpp>

namespace TrelisInstaller {

// How long a presenter's Stop waits for its worker before interrupting it.
inline constexpr int kStopWaitMs = 3000;

class PresenterWorker {
 public:
  PresenterWorker() = default;
  // Detached when destroyed on its own thread (the body let go of the last
  // owner), else joined.
  ~PresenterWorker();
  PresenterWorker(const PresenterWorker&) = delete;
  PresenterWorker& operator=(const PresenterWorker&) = delete;

  // Starts `body` on a new thread (an exception leaving it is logged); false, with a Warning line naming
  // `what`, while an earlier run goes on. Called on one thread (the GUI thread).
  bool Start(std::function<void()> body, const char* what);
  // Waits at most `ms` for the running body, then interrupts it; the thread
  // that calls Start.
  void StopWithin(int ms);
  bool IsRunning() const { return running_; }

 private:
  boost::thread thread_;
  std::atomic<bool> running_{false};
};

}  // namespace TrelisInstaller
