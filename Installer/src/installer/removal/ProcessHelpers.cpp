/*
 * Wraps Windows calls for running programs, ending processes, stopping services and listing folder
 * trees. A service stop works against a single deadline: StopServiceAndDependents notes the start
 * tick once and passes it to StopDependents and WaitForStop, so the dependents and the service
 * itself draw on the same limit. The folder listing keeps its own stack of open searches instead
 * of recursing.
 */
#include "removal/ProcessHelpers.h"

#include <algorithm>
#include <memory>

#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/process.h>
#include <winsim/sync.h>

#include "proc/ProcUtil.h"
#include "service/Service.h"

namespace RemovalTool {
namespace {

// Milliseconds since `start`, as unsigned tick arithmetic.
DWORD Elapsed(DWORD start) {
  // Stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 32.
  return GetTickCount() - start;
}

// Waits until the service reports SERVICE_STOPPED; 0, ERROR_TIMEOUT or the failed query's error.
DWORD WaitForStop(SC_HANDLE service, SERVICE_STATUS& status, DWORD start, DWORD limit) {
  while (status.dwCurrentState != SERVICE_STOPPED) {
    const DWORD elapsed = Elapsed(start);
    if (elapsed > limit) return ERROR_TIMEOUT;
    // The check above keeps limit - elapsed from going below zero. The extra millisecond lets the
    // last sleep pass the limit: with 2900 of 3000 ms gone it sleeps at most 101 ms, queries once
    // more and then times out.
    Sleep(std::min(WindowsSystemWrapers::Service::_WaitTime(status.dwWaitHint), limit - elapsed + 1));
    if (!QueryServiceStatus(service, &status)) return GetLastError();
  }
  return ERROR_SUCCESS;
}

DWORD StopDependents(SC_HANDLE manager, SC_HANDLE service, DWORD start, DWORD limit) {
  DWORD needed = 0, count = 0;
  // Success without a buffer means that there are no active dependents; otherwise the call reports
  // the size needed.
  if (EnumDependentServicesW(service, SERVICE_ACTIVE, nullptr, 0, &needed, &count)) return ERROR_SUCCESS;
  if (GetLastError() != ERROR_MORE_DATA) return GetLastError();
  // The service names that the entries point to lie in this buffer too, so it must outlive the
  // loop.
  std::vector<BYTE> buffer(needed, 0);
  auto* dependents = reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data());
  if (!EnumDependentServicesW(service, SERVICE_ACTIVE, dependents, needed, &needed, &count))
    return GetLastError();
  for (DWORD i = 0; i < count; ++i) {
    ServiceHandle dependent(
        OpenServiceW(manager, dependents[i].lpServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS));
    // The first failure ends the loop; dependents already stopped are not started again.
    if (!dependent) return GetLastError();
    SERVICE_STATUS status{};
    if (!ControlService(dependent.get(), SERVICE_CONTROL_STOP, &status)) return GetLastError();
    if (const DWORD error = WaitForStop(dependent.get(), status, start, limit)) return error;
  }
  return ERROR_SUCCESS;
}

}  // namespace

std::wstring SystemProgramPath(const wchar_t* name) {
  wchar_t folder[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  // A result of MAX_PATH or more is the size needed rather than a length, so it counts as a
  // failure like 0.
  return n > 0 && n < MAX_PATH ? std::wstring(folder, n) + L"\\" + name : L"";
}

bool RunProgramAndWait(const std::wstring& commandLine, const std::optional<std::wstring>& applicationName,
                       DWORD limit) {
  // CreateProcessW may write into the command line, so it gets a modifiable, terminated copy.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(applicationName ? applicationName->c_str() : nullptr, line.data(), nullptr, nullptr,
                      FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  if (WaitForSingleObject(process.hProcess, limit) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, ERROR_TIMEOUT);
    // TerminateProcess only starts the ending; this wait returns once the process is really gone.
    // The result is still true, since it tells of the start and not of the outcome.
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

std::wstring GetProcessImagePath(DWORD processId) {
  // The leading :: picks the global function; without it this one would call itself.
  return ::GetProcessImagePath(processId);
}

bool KillProcessesInFolder(const std::wstring& exeName, const std::optional<std::wstring>& folder) {
  return TerminateProcessesByName(exeName, false, folder);
}

bool StopService(const wchar_t* serviceName) {
  if (!serviceName) return false;
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return false;
  ServiceHandle service(OpenServiceW(manager.get(), serviceName, SERVICE_ALL_ACCESS));
  if (!service) return false;
  return StopServiceAndDependents(manager.get(), service.get(), kServiceStopLimit) == ERROR_SUCCESS;
}

DWORD StopServiceAndDependents(SC_HANDLE manager, SC_HANDLE service, DWORD limit) {
  const DWORD start = GetTickCount();
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service, &status)) return GetLastError();
  if (status.dwCurrentState == SERVICE_STOPPED) return ERROR_SUCCESS;
  // A service that is already stopping is only waited for.
  if (status.dwCurrentState == SERVICE_STOP_PENDING) return WaitForStop(service, status, start, limit);
  // Windows refuses to stop a service while active services depend on it.
  if (const DWORD error = StopDependents(manager, service, start, limit)) return error;
  if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) return GetLastError();
  return WaitForStop(service, status, start, limit);
}

void CollectFoldersRecursive(const std::wstring& folder, std::vector<std::wstring>& list) {
  // Depth first without recursion: a folder's entries in their order, each
  // subfolder's entries before the subfolder, the folder last.
  struct Level {
    std::wstring folder;
    HANDLE search = INVALID_HANDLE_VALUE;
  };
  std::vector<Level> levels;
  const auto enter = [&](const std::wstring& path, WIN32_FIND_DATAW& entry) {
    // The path must end in "\", as the pattern is appended directly. A folder that cannot be
    // searched is still pushed, and so is listed as if it were empty.
    levels.push_back({path, FindFirstFileW((path + L"*").c_str(), &entry)});
    return levels.back().search != INVALID_HANDLE_VALUE;
  };
  WIN32_FIND_DATAW entry{};
  bool have = enter(folder, entry);
  while (!levels.empty()) {
    Level& level = levels.back();
    if (!have) {
      if (level.search != INVALID_HANDLE_VALUE) FindClose(level.search);
      list.push_back(level.folder);
      levels.pop_back();
      have = !levels.empty() && FindNextFileW(levels.back().search, &entry);
      continue;
    }
    const std::wstring name = entry.cFileName;
    const bool isFolder = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    if (name != L"." && name != L"..") {
      if (isFolder && !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        have = enter(level.folder + name + L"\\", entry);
        // Entering may move the stack's elements, so `level` must not be used after it.
        continue;
      }
      list.push_back(level.folder + name + (isFolder ? L"\\" : L""));
    }
    have = FindNextFileW(level.search, &entry);
  }
}

}  // namespace RemovalTool
