// Processes, services and folder listings of the earlier-edition removal.
// Failures are results; nothing here throws but allocation failures.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <winsim/services.h>
#include <winsim/types.h>

namespace RemovalTool {

// A service control manager or service handle, closed when it goes.
struct ServiceHandleCloser {
  void operator()(SC_HANDLE__* handle) const { CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<SC_HANDLE__, ServiceHandleCloser>;

// The longest a removal waits for one program it runs (an unregistration,
// an uninstall); a program still running then is ended.
inline constexpr DWORD kProgramTimeLimit = 10 * 60 * 1000;
// The longest a service stop (dependents included) may take.
inline constexpr DWORD kServiceStopLimit = 3000;

// The full path of a program in the system folder; empty when the system
// folder cannot be read.
std::wstring SystemProgramPath(const wchar_t* name);

// Starts the command line and waits until the program ends or `limit` ms have
// passed (then the program is terminated). With an application name no
// search takes place: that file is the program. True when it started.
bool RunProgramAndWait(const std::wstring& commandLine, const std::optional<std::wstring>& applicationName,
                       DWORD limit = kProgramTimeLimit);

// The full path of the process's executable, also of a 64-bit process; empty
// when it cannot be read.
std::wstring GetProcessImagePath(DWORD processId);

// Terminates the processes whose executable name equals `exeName` (without
// regard to case) and, with a folder, whose image path lies in
// "\<folder>\"; a process whose path cannot be read is spared. False when
// the processes cannot be listed or one of them could not be ended.
bool KillProcessesInFolder(const std::wstring& exeName, const std::optional<std::wstring>& folder);

// Stops the service and its active dependents (those first) within
// kServiceStopLimit ms. False when it cannot be opened or did not stop.
bool StopService(const wchar_t* serviceName);
// 0 once the service is stopped, ERROR_TIMEOUT past `limit` ms, otherwise
// the error of the call that failed. Each wait between status queries is
// the service's wait hint scaled as the service wrapper scales it, and never
// longer than the time left.
DWORD StopServiceAndDependents(SC_HANDLE manager, SC_HANDLE service, DWORD limit);

// Appends every file and folder below `folder` (which ends in "\"), each
// folder ("\"-terminated) after its contents, then `folder` itself. Links to
// folders are listed, never entered.
void CollectFoldersRecursive(const std::wstring& folder, std::vector<std::wstring>& list);

}  // namespace RemovalTool
