// The installation lock: one flow of the machine at a time changes the
// product's installation (install, modify, repair, removal, module updates,
// the self-update's completion, the earlier-edition removal). A flow takes it
// before it reads the machine's state and holds it to its end; a second flow
// waits a bounded time for it and is refused after that, having changed
// nothing. The lock is a named mutex of the machine's global namespace, owned
// by the thread that took it: the end of that thread's process, also a kill,
// frees it, and the next holder learns that the previous one was interrupted.
#pragma once

#include <string>

#include <winsim/types.h>

namespace TrelisInstaller {

// How long a run waits for the flow that holds the lock: a run nobody watches
// waits as long as a whole installation may take, a user only a moment before
// being told.
inline constexpr DWORD kUnwatchedLockWaitMs = 60'000;
inline constexpr DWORD kWatchedLockWaitMs = 3'000;

// "Global\Quorvel20 Installation Lock".
std::wstring GetInstallationLockName();

// Takes the lock for this process, waiting at most `timeoutMs` while another
// process holds it; true when this process holds it afterwards (also when it
// held it already), false when another process kept it for the whole wait or
// it cannot be made. Logs the wait, its end and a holder that ended without
// giving the lock up (its work is left for the recorded finishers). Called on
// the thread that runs until the process ends (the main thread), which owns
// the lock.
bool TakeInstallationLock(DWORD timeoutMs);
// Whether this process holds the lock.
bool HoldsInstallationLock();
// Gives the lock up, on the thread that took it; harmless when it is not held.
void ReleaseInstallationLock();

}  // namespace TrelisInstaller
