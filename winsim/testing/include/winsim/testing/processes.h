// Process helpers for tests: a desktop shell, finding what was started, and
// ending the machine's other processes after a test.
#pragma once

#include <optional>
#include <string>

#include <winsim/process.h>

namespace winsim::testing {

// Starts a simulated 64-bit "C:\Windows\explorer.exe"; answers its process id.
DWORD StartDesktopShell();
// The machine's process whose image is `imagePath`, if one runs.
std::optional<process::ProcessInfo> FindProcessByImage(const std::wstring& imagePath);
// Terminates every process of the machine except this one.
void EndOtherProcesses();

}  // namespace winsim::testing
