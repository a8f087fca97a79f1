/*
 * Keeps one handle to the process that started this one, used to wait for its end and to take over
 * its update lock. OpenParentProcess has to come first: until then the other two functions find no
 * handle and act as if there were no parent. A successful wait closes the handle, so the lock must
 * be taken before it.
 */
#include "selfupdate/ParentProcess.h"

#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/sync.h>
#include <winsim/text.h>

#include <map>
#include <mutex>
#include <string>

#include "log/Log.h"
#include "update/UpdateMutex.h"

namespace TrelisInstaller {
namespace {

struct ParentState {
  std::mutex mutex;
  HANDLE handle = nullptr;
  // Set by the first attempt even when it finds no parent, so a null `handle` alone does not mean
  // untried.
  bool opened = false;
};

ParentState& State() {
  static ParentState state;
  return state;
}

// The parent's id when its executable is named `imageName` (letter case ignored), else 0.
DWORD ParentProcessId(const std::wstring& imageName) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  std::map<DWORD, PROCESSENTRY32W> entries;
  // Entries are collected first because the parent may be listed before or after this process.
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    entries[entry.th32ProcessID] = entry;
  CloseHandle(snapshot);
  const auto self = entries.find(GetCurrentProcessId());
  if (self == entries.end()) return 0;
  const auto parent = entries.find(self->second.th32ParentProcessID);
  if (parent == entries.end() || !winsim::EqualsNoCase(parent->second.szExeFile, imageName)) return 0;
  return parent->first;
}

}  // namespace

void OpenParentProcess(const std::wstring& imageName) {
  ParentState& state = State();
  std::lock_guard lock(state.mutex);
  if (state.opened) return;
  state.opened = true;
  const DWORD pid = ParentProcessId(imageName);
  if (pid == 0) return;
  state.handle = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!state.handle) {
    LOG_INST(Debug) << "The parent process " << pid << " cannot be waited for, error " << GetLastError();
  }
}

bool TakeUpdateLockFromParent() {
  ParentState& state = State();
  std::lock_guard lock(state.mutex);
  return state.handle && TakeHandedOnUpdateMutex(state.handle);
}

bool WaitForParentProcess(DWORD timeout) {
  ParentState& state = State();
  std::lock_guard lock(state.mutex);
  if (!state.handle) return true;
  // The mutex stays held meanwhile, blocking the other functions; after a timeout the handle is
  // kept for another wait.
  const bool ended = WaitForSingleObject(state.handle, timeout) == WAIT_OBJECT_0;
  if (ended) {
    CloseHandle(state.handle);
    state.handle = nullptr;
  }
  return ended;
}

}  // namespace TrelisInstaller
