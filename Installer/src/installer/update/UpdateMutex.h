// The update lock: one process of the machine at a time runs a step of the
// self-update. A process holds the lock while it keeps its handle to the named
// mutex open; the lock is taken by the name's existence, never waited on, and
// the name carries no namespace so that every installer version shares it.
#pragma once

#include <string>

namespace TrelisInstaller {

// "Quorvel20 Installer Update Mutex".
std::wstring GetUpdateMutexName();
// True when this process holds the lock afterwards; false when another
// process holds it (this process then keeps no handle).
bool TryRunUpdate();
// Whether this process holds the lock.
bool IsUpdateRun();
// Gives the lock up; harmless when it is not held.
void ReleaseUpdateMutex();

}  // namespace TrelisInstaller
