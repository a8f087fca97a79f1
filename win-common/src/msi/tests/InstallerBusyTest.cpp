// The bounded wait for another Windows Installer run: a call refused with
// 1618 is made again once the run holding the machine's install mutex ended,
// and given up at the bound or when its caller stops.
#include <gtest/gtest.h>

#include <thread>

#include <winsim/errors.h>
#include <winsim/registry.h>
#include <winsim/sync.h>
#include <winsim/testing/machine_test.h>

#include "msi/InstallerBusy.h"

namespace {

using WinCommon::CallWhileInstallerBusy;
using WinCommon::kInstallAlreadyRunning;

constexpr DWORD kLongBound = 10 * 60 * 1000;

// Another Windows Installer run: holds the install mutex from a thread of its
// own until Release.
class OtherRun {
 public:
  OtherRun()
      : started_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        end_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = std::thread([this] {
      const HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Global\\_MSIExecute");
      SetEvent(started_);
      WaitForSingleObject(end_, INFINITE);
      ReleaseMutex(mutex);
      CloseHandle(mutex);
    });
    WaitForSingleObject(started_, INFINITE);
  }
  ~OtherRun() {
    Release();
    CloseHandle(started_);
    CloseHandle(end_);
  }
  void Release() {
    SetEvent(end_);
    if (thread_.joinable()) thread_.join();
  }
  // Whether the install mutex is free, asked without keeping it.
  static bool Free() {
    const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\_MSIExecute");
    if (!mutex) return true;
    const DWORD wait = WaitForSingleObject(mutex, 0);
    const bool free = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    if (free) ReleaseMutex(mutex);
    CloseHandle(mutex);
    return free;
  }

 private:
  HANDLE started_;
  HANDLE end_;
  std::thread thread_;
};

class InstallerBusyTest : public winsim::testing::MachineTest {};

// The call the Windows Installer would answer: 1618 while another run holds the mutex.
DWORD Install(int& calls) {
  ++calls;
  return OtherRun::Free() ? ERROR_SUCCESS : kInstallAlreadyRunning;
}

TEST_F(InstallerBusyTest, AnotherResultIsAnsweredAtOnce) {
  int calls = 0;
  for (const DWORD result : {DWORD{ERROR_SUCCESS}, DWORD{1603}}) {
    EXPECT_EQ(CallWhileInstallerBusy(
                  [&] {
                    ++calls;
                    return result;
                  },
                  kLongBound),
              result);
  }
  EXPECT_EQ(calls, 2);
}

TEST_F(InstallerBusyTest, TheCallIsMadeAgainOnceTheOtherRunEnded) {
  OtherRun other;
  int calls = 0;
  // The other run ends after its second refusal.
  const DWORD result = CallWhileInstallerBusy(
      [&] {
        const DWORD answer = Install(calls);
        if (calls == 2) other.Release();
        return answer;
      },
      kLongBound);
  EXPECT_EQ(result, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(calls, 3);
}

TEST_F(InstallerBusyTest, TheBusyAnswerStaysPastTheBound) {
  OtherRun other;
  int calls = 0;
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(CallWhileInstallerBusy([&] { return Install(calls); }, 1200), kInstallAlreadyRunning);
  EXPECT_GE(GetTickCount64() - start, 1200u);
  EXPECT_GE(calls, 2);
}

TEST_F(InstallerBusyTest, ACallerThatStopsEndsTheWait) {
  OtherRun other;
  int calls = 0;
  // Well short of the bound the caller stops after its second try.
  EXPECT_EQ(CallWhileInstallerBusy([&] { return Install(calls); }, 5000, [&] { return calls == 2; }),
            kInstallAlreadyRunning);
  EXPECT_EQ(calls, 2);
}

TEST_F(InstallerBusyTest, TheMachineSetsTheBound) {
  EXPECT_EQ(WinCommon::InstallerBusyLimit(), WinCommon::kInstallerBusyLimit);
  SetSetting("/msi/busyLimitMs", "2000");
  EXPECT_EQ(WinCommon::InstallerBusyLimit(), 2000u);
}

}  // namespace
