/*
 * Checks the named mutex that lets one process at a time run an update. The tests take it, ask for
 * it and release it in this process, and read the log to see which path was taken. Contention
 * comes from a real second process that StartHolder launches, and a failing creation from an event
 * that already has the mutex's name.
 */
#include <gtest/gtest.h>

#include <array>

#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/process.h>
#include <winsim/sync.h>
#include <winsim/testing/processes.h>
#include <winsim/text.h>

#include "LogFixture.h"
#include "update/UpdateMutex.h"

namespace TrelisInstaller {
namespace {

class UpdateMutexTest : public testing::LoggedMachineTest {
 protected:
  // The mutex is released and the child processes are ended while the machine and its log still
  // exist, because the base class takes both down.
  void TearDown() override {
    ReleaseUpdateMutex();
    winsim::testing::EndOtherProcesses();
    LoggedMachineTest::TearDown();
  }

  // Starts a process that holds the update mutex; answers its handle once it does.
  HANDLE StartHolder() {
    // The child gets this event's name on its command line and signals it; manual reset keeps it
    // signalled until the wait below sees it.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"holder ready");
    std::wstring command = L"\"" + machine().WindowsPath(TEST_CHILD) + L"\" mutex \"" + GetUpdateMutexName() +
                           L"\" \"holder ready\"";
    PROCESS_INFORMATION info{};
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info));
    CloseHandle(info.hThread);
    // The lower index wins, so WAIT_OBJECT_0 means the child reported ready. A child that ends
    // first gives WAIT_OBJECT_0 + 1 and fails at once, without waiting out the 30 seconds.
    EXPECT_EQ(WaitForMultipleObjects(2, std::array<HANDLE, 2>{ready, info.hProcess}.data(), FALSE, 30000),
              WAIT_OBJECT_0);
    CloseHandle(ready);
    return info.hProcess;
  }
};

TEST_F(UpdateMutexTest, IsTakenOncePerProcessAndReleased) {
  EXPECT_EQ(GetUpdateMutexName(), L"Quorvel20 Installer Update Mutex");
  EXPECT_FALSE(IsUpdateRun());
  ReleaseUpdateMutex();
  EXPECT_EQ(LogLines("already released"),
            std::vector<std::string>{"Quorvel20 Installer Update Mutex already released"});

  EXPECT_TRUE(TryRunUpdate());
  // A second call succeeds without another attempt, hence one "Try acquire" line for two calls.
  EXPECT_TRUE(TryRunUpdate());
  EXPECT_TRUE(IsUpdateRun());
  EXPECT_EQ(LogLines("Try acquire").size(), 1u);
  EXPECT_EQ(LogLines("already acquired"),
            std::vector<std::string>{"Quorvel20 Installer Update Mutex already acquired ..."});
  EXPECT_EQ(LogLines("check IsUpdateRun"),
            (std::vector<std::string>{"check IsUpdateRun 0", "check IsUpdateRun 1"}));

  ReleaseUpdateMutex();
  EXPECT_FALSE(IsUpdateRun());
  EXPECT_EQ(LogLines("Released "), std::vector<std::string>{"Released Quorvel20 Installer Update Mutex"});
  HANDLE probe = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, GetUpdateMutexName().c_str());
  EXPECT_EQ(probe, nullptr) << "the name is free once the process has closed its handle";
}

TEST_F(UpdateMutexTest, AnotherProcessHoldsItUntilItEnds) {
  HANDLE holder = StartHolder();
  EXPECT_FALSE(TryRunUpdate());
  EXPECT_FALSE(IsUpdateRun());
  EXPECT_EQ(
      LogLines("failed, ERROR_ALREADY_EXISTS"),
      std::vector<std::string>{"Acquire Quorvel20 Installer Update Mutex failed, ERROR_ALREADY_EXISTS"});

  // Killed, the holder leaves the name free.
  ASSERT_TRUE(TerminateProcess(holder, 1));
  // Termination is asynchronous; the name is free only after the process has ended and its handles
  // are closed.
  ASSERT_EQ(WaitForSingleObject(holder, 30000), WAIT_OBJECT_0);
  CloseHandle(holder);
  EXPECT_TRUE(TryRunUpdate());
  EXPECT_EQ(LogLines("Acquired "), std::vector<std::string>{"Acquired Quorvel20 Installer Update Mutex"});
}

TEST_F(UpdateMutexTest, FailingCreationKeepsNoHandle) {
  // A name that is taken by an event cannot be a mutex.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, GetUpdateMutexName().c_str());
  ASSERT_NE(event, nullptr);
  EXPECT_FALSE(TryRunUpdate());
  EXPECT_FALSE(IsUpdateRun());
  const auto lines = LogLines("failed, LastError:");
  ASSERT_EQ(lines.size(), 1u);
  // Error 6 is ERROR_INVALID_HANDLE, which Windows gives when a name belongs to an object of
  // another type.
  EXPECT_EQ(lines[0], "Acquire Quorvel20 Installer Update Mutex failed, LastError:6");
  CloseHandle(event);
}

}  // namespace
}  // namespace TrelisInstaller
