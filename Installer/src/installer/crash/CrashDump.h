// The crash dump: its name and folder, how it is written and when it goes.
//
// The dump is "Quorvel20.v.<installer version>.crash.dmp" in the folder of the
// running executable. That folder is opened once, never through a link, and
// the dump is written under a new temporary name in it and then renamed over
// that name through the folder's handle, so that a half-written dump never
// bears the name, a link planted there is replaced, never written through, and
// a folder swapped for a link meanwhile is not reached. An elevated run's
// dump gets, through its handle and before any byte, the administrators'
// owner and protected list, whatever list the folder hands down (a user's
// Downloads for a first install); without that list it is not written. The
// clean-up deletes the dump through the folder's handle too.
#pragma once

#include <string>

#include <winsim/crash.h>

namespace TrelisInstaller {

// The running executable's folder with its final separator; the current
// folder when the executable's path cannot be had.
std::wstring GetExecutableFolder();
std::wstring GetCrashDumpFileName();
std::wstring GetCrashDumpPath();

// Writes the process's dump (indirectly referenced memory included) for the
// failure in `pointers` on `failingThread` at GetCrashDumpPath; false when
// there is none.
bool WriteCrashDump(EXCEPTION_POINTERS* pointers, DWORD failingThread);

// Removes the dump unless the log is kept at Trace or Debug level. Never throws.
void CleanupCrashDumpIfNeed();

}  // namespace TrelisInstaller
