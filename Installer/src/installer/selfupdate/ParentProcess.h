// The process that started this one. The steps of the self-update chain wait
// for it to end before they start the next process (or replace the installed
// copy), so that the temporary folder it ran from can be removed whole.
#pragma once

#include <string>

#include <winsim/types.h>

namespace TrelisInstaller {

// Opens the parent process for waiting (SYNCHRONIZE only) when its executable
// is named `imageName`, as the installers of the chain are; a parent of
// another name (a shell, a test harness that waits for this process) is not
// waited for. Done at start-up, while the parent still runs, so that its id
// cannot name another process by the time of the wait. Later calls do nothing.
void OpenParentProcess(const std::wstring& imageName);
// How long a step of the chain waits for its parent to end.
inline constexpr DWORD kParentWait = 60000;

// Takes the update lock that the parent, a step of the self-update, hands on
// to this step; false when it hands nothing on (see TakeHandedOnUpdateMutex).
bool TakeUpdateLockFromParent();
// How long a step waits for the step it started to take the lock.
inline constexpr DWORD kHandOverWait = 30000;

// Waits at most `timeout` milliseconds for the parent to end; true when it has
// ended or was not open (nothing to wait for).
bool WaitForParentProcess(DWORD timeout);

}  // namespace TrelisInstaller
