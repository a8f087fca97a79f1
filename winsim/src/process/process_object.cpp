#include "process_object.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <winsim/errors.h>

namespace winsim::process {
namespace {

// Exit code of a process that ended without saying (killed from outside winsim).
constexpr DWORD kUnknownExitCode = 1;

}  // namespace

ProcessObject::ProcessObject(const table::Entry& entry, DWORD access) : entry_(entry), access_(access) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(entry.info.pid), 0));
  // The id may have been reused between the table lookup and the open.
  if (fd >= 0 && table::HostStartTime(static_cast<int>(entry.info.pid)) == entry.startTime) {
    pidfd_ = fd;
  } else if (fd >= 0) {
    ::close(fd);
  }
}

ProcessObject::~ProcessObject() {
  // An ended child of this process is collected, so that it does not linger
  // as a zombie; its exit code stays recorded for other handles.
  try {
    if (!exitCode_ && Ended()) ExitCode();
  } catch (const std::exception&) {
  }
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool ProcessObject::Ended() {
  if (pidfd_ < 0) return true;
  pollfd p{pidfd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

WaitableObject::WaitResult ProcessObject::TryAcquire() {
  return Ended() ? WaitResult::Acquired : WaitResult::NotSignaled;
}

WaitableObject::WaitResult ProcessObject::Wait(DWORD milliseconds) {
  if (pidfd_ < 0) return WaitResult::Acquired;
  DWORD left = milliseconds;
  while (true) {
    const int slice = milliseconds == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(left, INT_MAX));
    pollfd p{pidfd_, POLLIN, 0};
    const int rc = ::poll(&p, 1, slice);
    if (rc > 0) return WaitResult::Acquired;
    if (rc < 0 && errno != EINTR) return WaitResult::Failed;
    if (rc == 0) {
      if (milliseconds == INFINITE) continue;
      left -= static_cast<DWORD>(slice);
      if (left == 0) return WaitResult::NotSignaled;
    }
  }
}

DWORD ProcessObject::ExitCode() {
  std::lock_guard lock(mutex_);
  if (exitCode_) return *exitCode_;
  if (!Ended()) return STILL_ACTIVE;
  // A child of this process is collected here (others' children are not ours to wait for).
  std::optional<DWORD> status;
  int raw = 0;
  if (::waitpid(static_cast<pid_t>(entry_.info.pid), &raw, WNOHANG) > 0) {
    if (WIFEXITED(raw)) status = static_cast<DWORD>(WEXITSTATUS(raw));
    if (WIFSIGNALED(raw)) status = static_cast<DWORD>(128 + WTERMSIG(raw));
  }
  // A recorded code (the process's own, or the one it was terminated with)
  // has all 32 bits; the host status only 8.
  if (auto recorded = table::RecordedExit(entry_.info.pid, entry_.startTime)) {
    status = recorded;
  } else if (status) {
    // Collected here: other handles of the process can only find it recorded.
    try {
      table::RecordExit(entry_.info.pid, entry_.startTime, *status);
    } catch (const std::exception&) {
    }
  }
  exitCode_ = status.value_or(kUnknownExitCode);
  table::RemoveEnded(entry_);
  return *exitCode_;
}

bool ProcessObject::Terminate(DWORD exitCode) {
  std::lock_guard lock(mutex_);
  if (exitCode_ || pidfd_ < 0 || Ended()) return false;
  table::RecordExit(entry_.info.pid, entry_.startTime, exitCode);
  if (::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) != 0) return false;
  pollfd p{pidfd_, POLLIN, 0};
  ::poll(&p, 1, -1);
  return true;
}

}  // namespace winsim::process
