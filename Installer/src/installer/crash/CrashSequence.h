// What follows a crash on the failing thread, after its log line: the dump,
// the two event-log records, the report offer (none in a run nobody
// watches, where the dump is only cleaned up).
#pragma once

#include <winsim/crash.h>

namespace TrelisInstaller {

// Never throws; returns when the user is done. The caller ends the process.
// `failingThread` is the thread of the failure in `pointers`.
void RunCrashSequence(EXCEPTION_POINTERS* pointers, DWORD failingThread) noexcept;

}  // namespace TrelisInstaller
