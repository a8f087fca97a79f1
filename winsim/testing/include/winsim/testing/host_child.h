// For a host program a test starts (a service, the mirror, `winsim run`):
// called in the child between fork and exec, it has the child sent SIGTERM
// when the test's thread that forked it ends. A test that dies (a sanitizer's
// report, a crash) then leaves no program behind that keeps the test
// runner's output open, and the runner reports the failure at once instead of
// waiting for its time-out. Async-signal-safe.
#pragma once

#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>

namespace winsim::testing {

// `parent` is the test's process id, taken before the fork.
inline void EndWithParent(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The test may have died before the request took effect.
  if (::getppid() != parent) ::_exit(127);
}

}  // namespace winsim::testing
