/*
 * Uses the existence of a named mutex as the update lock and passes it from one self-update
 * process to the next. TryRunUpdate creates the name, while TakeHandedOnUpdateMutex opens the one
 * its parent holds and signals an event that the parent awaits in WaitTaken. The process's single
 * handle is guarded by handleMutex, and a non-null handle means the lock is held.
 */
#include "update/UpdateMutex.h"

#include <mutex>

#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/sync.h>

#include "log/Log.h"

namespace TrelisInstaller {
namespace {

// The process's handle of the named mutex, null while the lock is not held.
std::mutex handleMutex;
HANDLE updateMutex = nullptr;

// The event by which the next step tells `pid`, the step that started it, that it has the lock.
std::wstring TakenEventName(DWORD pid) {
  // For process 1234 this gives "Quorvel20 Installer Update Mutex taken from 1234". Both sides
  // build the same name: the parent from its own id, the next step from its parent's id.
  return GetUpdateMutexName() + L" taken from " + std::to_wstring(pid);
}

}  // namespace

std::wstring GetUpdateMutexName() {
  return std::wstring(L"Quorvel20") + L" Installer Update Mutex";
}

bool TryRunUpdate() {
  const std::wstring name = GetUpdateMutexName();
  std::lock_guard lock(handleMutex);
  if (updateMutex) {
    LOG_INST(Debug) << name << L" already acquired ...";
    return true;
  }
  LOG_INST(Debug) << L"Try acquire " << name;
  HANDLE handle = CreateMutexW(nullptr, TRUE, name.c_str());
  // Read at once, before another call can change it: CreateMutexW also succeeds for an existing
  // name, and only this code tells the two cases apart.
  const DWORD error = GetLastError();
  if (!handle) {
    LOG_INST(Warning) << L"Acquire " << name << L" failed, LastError:" << error;
    return false;
  }
  if (error == ERROR_ALREADY_EXISTS) {
    LOG_INST(Warning) << L"Acquire " << name << L" failed, ERROR_ALREADY_EXISTS";
    // Keeping this handle would keep the name alive after its real holder has ended.
    CloseHandle(handle);
    return false;
  }
  updateMutex = handle;
  LOG_INST(Debug) << L"Acquired " << name;
  return true;
}

bool IsUpdateRun() {
  std::lock_guard lock(handleMutex);
  const bool held = updateMutex != nullptr;
  LOG_INST(Debug) << L"check IsUpdateRun " << (held ? 1 : 0);
  return held;
}

void ReleaseUpdateMutex() {
  const std::wstring name = GetUpdateMutexName();
  std::lock_guard lock(handleMutex);
  if (!updateMutex) {
    LOG_INST(Debug) << name << L" already released";
    return;
  }
  // The name disappears with its last open handle, so if the next step has already opened it, the
  // lock stays taken.
  CloseHandle(updateMutex);
  updateMutex = nullptr;
  LOG_INST(Debug) << L"Released " << name;
}

// The event is manual-reset and starts unset, so a signal sent before WaitTaken is called is not
// lost.
UpdateMutexHandOver::UpdateMutexHandOver()
    : taken_(CreateEventW(nullptr, TRUE, FALSE, TakenEventName(GetCurrentProcessId()).c_str())) {}

UpdateMutexHandOver::~UpdateMutexHandOver() {
  if (taken_) CloseHandle(taken_);
}

bool UpdateMutexHandOver::WaitTaken(DWORD timeout) const {
  // If the event could not be made, this reports false without waiting.
  const bool taken = taken_ && WaitForSingleObject(taken_, timeout) == WAIT_OBJECT_0;
  if (!taken) {
    LOG_INST(Warning) << L"The next step did not take " << GetUpdateMutexName();
  }
  return taken;
}

bool TakeHandedOnUpdateMutex(HANDLE parent) {
  const std::wstring name = GetUpdateMutexName();
  std::lock_guard lock(handleMutex);
  if (updateMutex) return true;
  HANDLE handle = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
  if (!handle) return false;
  // Opened while the parent still runs: the parent, which holds the lock until it ends, is the holder.
  if (WaitForSingleObject(parent, 0) != WAIT_TIMEOUT) {
    CloseHandle(handle);
    return false;
  }
  updateMutex = handle;
  LOG_INST(Debug) << L"Took " << name << L" from the process that started this one";
  // The lock is already taken here; a missing event costs only the notice to the parent.
  if (HANDLE taken = OpenEventW(EVENT_MODIFY_STATE, FALSE, TakenEventName(GetProcessId(parent)).c_str())) {
    SetEvent(taken);
    CloseHandle(taken);
  }
  return true;
}

}  // namespace TrelisInstaller
