#include "msi/InstallerBusy.h"

#include <algorithm>

#include <winsim/errors.h>
#include <winsim/msi.h>
#include <winsim/registry.h>
#include <winsim/sync.h>

namespace WinCommon {
namespace {

constexpr wchar_t kInstallerMutex[] = L"Global\\_MSIExecute";
// The back-off between tries while another Windows Installer run goes on.
constexpr DWORD kFirstPause = 500;
constexpr DWORD kLongestPause = 8000;

// Waits at most `pause` ms for the machine's Windows Installer run to end.
// The end of a run that holds the install mutex ends the wait at once; with
// the mutex free or missing the busy answer came from a run that has just
// ended or not started yet, and the whole pause is waited.
void WaitForInstaller(DWORD pause) {
  const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, kInstallerMutex);
  if (!mutex) {
    Sleep(pause);
    return;
  }
  DWORD wait = WaitForSingleObject(mutex, 0);
  const bool freeAtOnce = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
  if (!freeAtOnce) wait = WaitForSingleObject(mutex, pause);
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(mutex);
  CloseHandle(mutex);
  if (freeAtOnce) Sleep(pause);
}

}  // namespace

DWORD InstallerBusyLimit() {
  return winsim::msi::BusyLimitMs(kInstallerBusyLimit);
}

DWORD CallWhileInstallerBusy(const std::function<DWORD()>& call, DWORD busyLimit,
                             const std::function<bool()>& stopped) {
  const ULONGLONG giveUp = GetTickCount64() + busyLimit;
  for (DWORD pause = kFirstPause;; pause = std::min(pause * 2, kLongestPause)) {
    const DWORD result = call();
    const ULONGLONG now = GetTickCount64();
    if (result != kInstallAlreadyRunning || now >= giveUp || (stopped && stopped())) return result;
    WaitForInstaller(static_cast<DWORD>(std::min<ULONGLONG>(pause, giveUp - now)));
  }
}

}  // namespace WinCommon
