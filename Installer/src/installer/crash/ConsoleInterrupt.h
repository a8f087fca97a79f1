// The console's Ctrl-C. Windows runs a console process's control handlers on
// a thread of its own, so the event interrupts none of the process's threads.
// Here the interrupt signal stands for the event: its handler only hands it to
// a thread that waits for it, and the thread the signal interrupted goes on,
// releasing whatever it held. The waiting thread logs the interruption and
// ends the process with the cancel code (420): an interrupted run is
// cancelled, not crashed.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <thread>

namespace TrelisInstaller {

class ConsoleInterrupt {
 public:
  // Makes the waiting thread.
  void Start();
  // Ends the waiting thread, unless it is ending the process.
  void Stop();
  // Hands a Ctrl-C to the waiting thread; false when there is none. Safe in
  // a signal handler.
  bool Post() noexcept;

 private:
  void Serve();

  sem_t request_{};
  std::atomic<bool> waiting_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace TrelisInstaller
