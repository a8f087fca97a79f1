// A test that dies (a sanitizer's report, a crash) while a `winsim run` it
// started is up takes the run and its program with it: nothing is left that
// holds the test runner's output open until the runner's time-out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/sync.h>

#include "InstallerRun.h"

namespace installer_test {
namespace {

class LeftBehindTest : public InstallerTest {};

// Whether every writer of the pipe closed it within `limit`; what they wrote is dropped.
bool AllWritersGone(int reader, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd polled{reader, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) == 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

TEST_F(LeftBehindTest, ARunEndsWithTheTestThatStartedIt) {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"holder ready");
  ASSERT_NE(ready, nullptr);
  const std::wstring command =
      L"\"" + machine().WindowsPath(TEST_CHILD) + L"\" mutex \"left behind\" \"holder ready\"";
  int output[2];
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  // The dying test: its output is the pipe, and it starts a run that never ends by itself.
  const pid_t test = ::fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(output[1], STDERR_FILENO);
    WinsimRun(command);
    std::_Exit(0);
  }
  ::close(output[1]);
  const bool started = WaitForSingleObject(ready, 60'000) == WAIT_OBJECT_0;
  CloseHandle(ready);
  ::kill(test, SIGKILL);
  ::waitpid(test, nullptr, 0);
  EXPECT_TRUE(started);
  // `winsim run` passes the end on to its program and ends it 5 seconds later at the most.
  EXPECT_TRUE(AllWritersGone(output[0], std::chrono::seconds(60)));
  ::close(output[0]);
}

}  // namespace
}  // namespace installer_test
