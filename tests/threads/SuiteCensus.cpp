// Fails each test of a suite that started a thread while the program's registration does not name the suite
// THREADED: the thread checker's build runs only the suites named so, and would never see the suite's
// threads. Threads started by a suite's set-up or tear-down outside its tests fail the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "ThreadStarts.h"
#include "ThreadedSuites.h"

namespace threadcensus {
namespace {

bool IsNamedThreaded(std::string_view suite) {
  const auto named = ThreadedSuites();
  return std::find(named.begin(), named.end(), suite) != named.end();
}

std::string Unnamed(std::string_view suite, std::string_view where) {
  return std::string(suite) + " started a thread " + std::string(where) + ", but the registration of " +
         std::string(TestProgram()) +
         " does not name it THREADED, so the thread checker's build never runs it. " + "Add " +
         std::string(suite) + " after THREADED in " + std::string(TestProgram()) +
         "'s quorvel_discover_suites (or quorvel_check_threads) in its CMakeLists.txt.";
}

class SuiteCensus : public testing::EmptyTestEventListener {
 public:
  void OnTestSuiteStart(const testing::TestSuite&) override {
    outsideTests_ = 0;
    mark_ = StartedThreads();
  }

  void OnTestStart(const testing::TestInfo&) override {
    outsideTests_ += StartedThreads() - mark_;
    mark_ = StartedThreads();
  }

  // Listeners end a test in the reverse of their order, so this failure is counted before the test's
  // result is printed.
  void OnTestEnd(const testing::TestInfo& test) override {
    if (StartedThreads() != mark_ && !IsNamedThreaded(test.test_suite_name()))
      ADD_FAILURE() << Unnamed(test.test_suite_name(), "in this test");
    mark_ = StartedThreads();
  }

  void OnTestSuiteEnd(const testing::TestSuite& suite) override {
    outsideTests_ += StartedThreads() - mark_;
    if (outsideTests_ != 0 && !IsNamedThreaded(suite.name()))
      ADD_FAILURE() << Unnamed(suite.name(), "in its set-up or tear-down");
  }

 private:
  std::uint64_t mark_ = 0;
  std::uint64_t outsideTests_ = 0;
};

// Joins every run of the program's tests, whichever main runs them.
const bool joined = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new SuiteCensus);
  return true;
}();

}  // namespace
}  // namespace threadcensus
