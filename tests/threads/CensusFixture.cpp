// Suites for the census's own tests (CMakeLists.txt beside this file): the build names only NamedStarts
// THREADED for this program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace threadcensus {
namespace {

void RunAThread() {
  std::thread thread([] {});
  thread.join();
}

TEST(NamedStarts, AThread) {
  RunAThread();
}

TEST(UnnamedStarts, AThread) {
  RunAThread();
}

TEST(UnnamedStarts, NoThread) {
  SUCCEED();
}

class UnnamedSetUp : public testing::Test {
 protected:
  static void SetUpTestSuite() { RunAThread(); }
};

TEST_F(UnnamedSetUp, StartsNoThreadInItsTest) {
  SUCCEED();
}

TEST(ChildStarts, AThreadInAForkedChild) {
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    RunAThread();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace threadcensus
