#include "crash/ConsoleInterrupt.h"

#include <system_error>

#include <winsim/process.h>

#include "log/Log.h"
#include "version/InstallerExitCode.h"

namespace TrelisInstaller {

void ConsoleInterrupt::Start() {
  ::sem_init(&request_, 0, 0);
  try {
    thread_ = std::thread([this] { Serve(); });
    waiting_ = true;
  } catch (const std::system_error&) {
    // Without the thread a Ctrl-C is handled as any other interrupt.
  }
}

void ConsoleInterrupt::Stop() {
  if (!thread_.joinable()) return;
  waiting_ = false;
  stopping_ = true;
  ::sem_post(&request_);
  thread_.join();
}

bool ConsoleInterrupt::Post() noexcept {
  if (!waiting_) return false;
  ::sem_post(&request_);
  return true;
}

void ConsoleInterrupt::Serve() {
  while (::sem_wait(&request_) != 0) {
  }
  if (stopping_) return;
  const int cancel = ExitCodeNumber(InstallerExitCode::Cancel);
  try {
    LOG_INST(Warning) << "Interrupted by Ctrl-C: the run ends cancelled (" << cancel << ")";
  } catch (const std::exception&) {
    // The run ends all the same.
  }
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(cancel));
}

}  // namespace TrelisInstaller
