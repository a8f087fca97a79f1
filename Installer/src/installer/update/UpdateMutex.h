// The update lock: one process of the machine at a time runs a step of the
// self-update. A process holds the lock while it keeps its handle to the named
// mutex open; the lock is taken by the name's existence, never waited on, and
// the name carries no namespace so that every installer version shares it.
#pragma once

#include <string>

#include <winsim/types.h>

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

// A step of the self-update hands the lock on to the next step it starts:
// the next step opens the held name while this one still runs, so the lock is
// never free in between, and then says it has it. Made before the next step
// starts; this process keeps the lock until it ends or releases it.
class UpdateMutexHandOver {
 public:
  UpdateMutexHandOver();
  ~UpdateMutexHandOver();
  UpdateMutexHandOver(const UpdateMutexHandOver&) = delete;
  UpdateMutexHandOver& operator=(const UpdateMutexHandOver&) = delete;

  // Waits at most `timeout` milliseconds for the next step to have the lock.
  bool WaitTaken(DWORD timeout) const;

 private:
  HANDLE taken_ = nullptr;
};

// Takes the lock that the running process `parent` hands on to this one
// (see UpdateMutexHandOver). False when the lock is not held, or when the
// parent has ended and so cannot be its holder; the caller then tries
// TryRunUpdate like any other process.
bool TakeHandedOnUpdateMutex(HANDLE parent);

}  // namespace TrelisInstaller
