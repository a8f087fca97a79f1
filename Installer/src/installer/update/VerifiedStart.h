// Starts of programs that the running installer did not build itself, above
// all the installed copy: the program's folder is opened without passing a
// link, the program is opened once through it (a link at its name is
// refused) with writing and deletion by others denied, its signature is
// checked on that open file, and it is started while still held, so the file
// started is the file checked. A program that fails the check is deleted (at
// the next restart when it cannot go at once) and never started.
#pragma once

#include <string>

#include <winsim/types.h>

namespace TrelisInstaller {

// Starts `"program" arguments` without waiting. False with the last error set
// when the program cannot be held or started (ERROR_STOPPED_ON_SYMLINK for a
// link on its path or at its name); TRUST_E_NOSIGNATURE when it is not signed
// by a trusted publisher.
bool StartVerified(const std::wstring& program, const std::wstring& arguments, bool inheritHandles);

// Runs `"program" arguments` and waits for it to end, with the same check;
// the exit code when asked for.
bool RunVerified(const std::wstring& program, const std::wstring& arguments, DWORD* exitCode = nullptr);

}  // namespace TrelisInstaller
