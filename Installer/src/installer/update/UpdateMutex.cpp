#include "update/UpdateMutex.h"

#include <mutex>

#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/sync.h>

#include "log/Log.h"

namespace TrelisInstaller {
namespace {

// The process's handle of the named mutex, null while the lock is not held.
std::mutex handleMutex;
HANDLE updateMutex = nullptr;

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
  const DWORD error = GetLastError();
  if (!handle) {
    LOG_INST(Warning) << L"Acquire " << name << L" failed, LastError:" << error;
    return false;
  }
  if (error == ERROR_ALREADY_EXISTS) {
    LOG_INST(Warning) << L"Acquire " << name << L" failed, ERROR_ALREADY_EXISTS";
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
  CloseHandle(updateMutex);
  updateMutex = nullptr;
  LOG_INST(Debug) << L"Released " << name;
}

}  // namespace TrelisInstaller
