/*
 * Lets one installation at a time run on the machine through a named mutex, whose handle is kept
 * here while the process holds it. Taking it again returns true without counting, so one release
 * undoes several takes. Windows ties ownership of a mutex to a thread, so the release belongs on
 * the thread that took it.
 */
#include "update/InstallationLock.h"

#include <mutex>

#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/sync.h>

#include "log/Log.h"

namespace TrelisInstaller {
namespace {

// Guards lockHandle and stays locked during the wait, so other callers here block until the
// attempt ends.
std::mutex stateMutex;
// The process's handle of the named mutex, null while the lock is not held.
HANDLE lockHandle = nullptr;

}  // namespace

std::wstring GetInstallationLockName() {
  return std::wstring(L"Global\\") + L"Quorvel20" + L" Installation Lock";
}

bool TakeInstallationLock(DWORD timeoutMs) {
  const std::wstring name = GetInstallationLockName();
  std::lock_guard lock(stateMutex);
  if (lockHandle) return true;
  HANDLE handle = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!handle) {
    LOG_INST(Error) << L"Cannot make " << name << L", LastError:" << GetLastError();
    return false;
  }
  // A wait of zero shows whether someone else holds the mutex, so the warning is logged only then.
  DWORD waited = WaitForSingleObject(handle, 0);
  if (waited == WAIT_TIMEOUT) {
    LOG_INST(Warning) << L"Another installation runs on this machine; waiting up to " << timeoutMs / 1000
                      << L" s for it to end";
    waited = WaitForSingleObject(handle, timeoutMs);
  }
  switch (waited) {
    case WAIT_OBJECT_0:
      lockHandle = handle;
      LOG_INST(Debug) << L"Acquired " << name;
      return true;
    // Windows grants ownership here too, so the lock counts as taken.
    case WAIT_ABANDONED:
      lockHandle = handle;
      LOG_INST(Warning) << L"Acquired " << name << L" from a run that ended without giving it up";
      return true;
    case WAIT_TIMEOUT:
      LOG_INST(Error) << L"Another installation still runs on this machine after " << timeoutMs / 1000
                      << L" s; this run changes nothing";
      break;
    default:
      LOG_INST(Error) << L"Cannot wait for " << name << L", LastError:" << GetLastError();
      break;
  }
  // Reached only without ownership, so there is no mutex to release first.
  CloseHandle(handle);
  return false;
}

bool HoldsInstallationLock() {
  std::lock_guard lock(stateMutex);
  return lockHandle != nullptr;
}

void ReleaseInstallationLock() {
  std::lock_guard lock(stateMutex);
  if (!lockHandle) return;
  ReleaseMutex(lockHandle);
  CloseHandle(lockHandle);
  lockHandle = nullptr;
  LOG_INST(Debug) << L"Released " << GetInstallationLockName();
}

}  // namespace TrelisInstaller
