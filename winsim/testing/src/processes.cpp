/*
 * Starts, finds and ends simulated processes so that a test can set up the process list it needs.
 */
#include <winsim/handles.h>
#include <winsim/testing/processes.h>
#include <winsim/winpath.h>

namespace winsim::testing {

DWORD StartDesktopShell() {
  process::SimulatedProcess shell;
  shell.imagePath = L"C:\\Windows\\explorer.exe";
  shell.is64Bit = true;
  HANDLE handle = process::StartSimulatedProcess(shell);
  const DWORD pid = GetProcessId(handle);
  // On Windows, closing a handle does not end its process, so the pid can be returned alone.
  CloseHandle(handle);
  return pid;
}

std::optional<process::ProcessInfo> FindProcessByImage(const std::wstring& imagePath) {
  for (const auto& p : process::ListProcesses())
    if (winpath::Equal(p.imagePath, imagePath)) return p;
  return std::nullopt;
}

void EndOtherProcesses() {
  for (const auto& p : process::ListProcesses()) {
    // Ending the calling process would end the test run with it.
    if (p.pid == GetCurrentProcessId()) continue;
    HANDLE handle = OpenProcess(PROCESS_TERMINATE, FALSE, p.pid);
    TerminateProcess(handle, 0);
    CloseHandle(handle);
  }
}

}  // namespace winsim::testing
