/*
 * Starts, finds and ends processes, and reads their image paths and command lines. The searches
 * share one pattern: a walk over a fresh Tool Help snapshot calls a small function for each entry,
 * which compares the lowered or exact name, narrows by folder through the image path or module
 * list, and stops the walk by answering true. Command lines come from WMI, one query per process.
 * The public functions that search or query turn standard exceptions into a false, empty or
 * partial result, so callers see no difference between such a failure and a plain negative answer.
 */
#include "proc/ProcUtil.h"

#include <cctype>
#include <exception>

#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/module.h>
#include <winsim/process.h>
#include <winsim/sync.h>
#include <winsim/sysinfo.h>
#include <winsim/text.h>

#include "errors/ErrorText.h"
#include "guid/WmiConnection.h"
#include "log/Log.h"

namespace {

constexpr DWORD kEnglish = 1033;
constexpr DWORD kPauseAfterTermination = 500;
constexpr DWORD kPauseAfterPartialCopy = 200;
constexpr int kModuleSnapshotAttempts = 10;
// Counted apart from the general attempts, since ERROR_BAD_LENGTH is a passing condition of module
// snapshots that calls for another try.
constexpr int kBadLengthRetries = 100;
// What a terminated process ends with: a failure, never a success it did not report.
constexpr UINT kTerminatedExitCode = ERROR_PROCESS_ABORTED;

// Lowers a name one UTF-16 unit at a time as the C runtime's tolower does:
// A-Z always, 128-255 by the current locale. Units above 255 stay as they are
// (comparing only their low byte would make unrelated names equal).
std::u16string _LowerName(const std::wstring& name) {
  std::u16string units = winsim::ToUtf16(name);
  for (char16_t& unit : units)
    if (unit < 256) unit = static_cast<char16_t>(static_cast<unsigned char>(std::tolower(unit)));
  return units;
}

// The second argument must already be lowered; callers do that once before the walk, and just the
// entry's name is lowered here. An empty entry name matches nothing.
bool _NameMatches(const wchar_t* exeFile, const std::u16string& loweredName) {
  return *exeFile && _LowerName(exeFile) == loweredName;
}

// The backslashes on both sides make the folder match as a whole path component: Office16 becomes
// \Office16\, which is not found in a path through \Office16Old\. The search for it is
// case-sensitive.
std::wstring _FolderPattern(const std::wstring& folder) {
  return L"\\" + folder + L"\\";
}

// Closes a Tool Help snapshot on every path.
class SnapshotHandle {
 public:
  explicit SnapshotHandle(HANDLE handle) : handle_(handle) {}
  ~SnapshotHandle() {
    if (valid()) CloseHandle(handle_);
  }
  // A copy would close the same handle twice.
  SnapshotHandle(const SnapshotHandle&) = delete;
  SnapshotHandle& operator=(const SnapshotHandle&) = delete;
  // A failed snapshot is INVALID_HANDLE_VALUE rather than null, so both are ruled out.
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Calls `visit` for each process of a fresh snapshot until it answers true.
// False when no snapshot can be taken or its first entry cannot be read.
template <class Visit>
bool _WalkProcesses(Visit&& visit) {
  SnapshotHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return false;
  PROCESSENTRY32W entry{};
  // Tool Help requires the structure size to be set before the first call, which fails otherwise.
  entry.dwSize = sizeof entry;
  if (!Process32FirstW(snapshot.get(), &entry)) return false;
  do {
    if (visit(entry)) break;
  } while (Process32NextW(snapshot.get(), &entry));
  return true;
}

// Waits half a second after the attempt, whether or not it succeeded, because TerminateProcess
// returns before the process has fully gone. Ending several processes therefore takes at least
// that long for each.
bool _TerminateProcess(DWORD processId) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, processId);
  const bool terminated = process && TerminateProcess(process, kTerminatedExitCode);
  Sleep(kPauseAfterTermination);
  if (process) CloseHandle(process);
  return terminated;
}

// Whether the process has one of `modules` loaded (from under `pattern` when
// it is not empty). ERROR_PARTIAL_COPY (the modules of a 64-bit process)
// goes to `error`.
bool _FindModule(DWORD processId, const std::vector<std::wstring>& modules, const std::wstring& pattern,
                 DWORD* error) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD lastError = ERROR_SUCCESS;
  int attempts = 0;
  int badLengthRetries = 0;
  while (true) {
    handle = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId);
    // The error is read straight after the call, before Sleep or another call can replace it.
    lastError = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    ++attempts;
    if (handle != INVALID_HANDLE_VALUE) break;
    if (lastError == ERROR_PARTIAL_COPY) Sleep(kPauseAfterPartialCopy);
    // ERROR_BAD_LENGTH skips the attempt limit for its first 100 occurrences, so if it persists
    // the loop gives up after snapshot 101. Other errors end it at the tenth attempt; ten partial
    // copies in a row cost 10 × 200 ms, about two seconds.
    if (lastError == ERROR_BAD_LENGTH && badLengthRetries++ < kBadLengthRetries) continue;
    if (attempts >= kModuleSnapshotAttempts) break;
  }
  SnapshotHandle snapshot(handle);
  // Reported separately so that the caller can tell "could not look" from "not loaded". Other
  // snapshot failures leave the caller's error value untouched.
  if (lastError == ERROR_PARTIAL_COPY) {
    if (error) *error = ERROR_PARTIAL_COPY;
    return false;
  }
  if (!snapshot.valid()) return false;
  MODULEENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Module32FirstW(snapshot.get(), &entry); ok; ok = Module32NextW(snapshot.get(), &entry)) {
    for (const auto& name : modules) {
      // Module names are compared exactly, including case, unlike process names.
      if (name != entry.szModule) continue;
      if (pattern.empty() || std::wstring(entry.szExePath).find(pattern) != std::wstring::npos) return true;
    }
  }
  return false;
}

// Starts the command line as the Windows utilities start programs: default
// start-up information, the caller's environment and folder.
bool _StartProcess(const std::wstring& commandLine, DWORD creationFlags, bool inheritHandles,
                   PROCESS_INFORMATION& info, DWORD& error) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // CreateProcessW may write into its command line buffer, so it gets a modifiable copy.
  std::wstring line = commandLine;
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, inheritHandles ? TRUE : FALSE,
                                      creationFlags, nullptr, nullptr, &startup, &info);
  // Kept in a variable because the logging that follows in the callers may change the thread's
  // last error.
  error = started ? ERROR_SUCCESS : GetLastError();
  return started != FALSE;
}

}  // namespace

// Returns whether the process was started, not whether it finished: the result of the wait is not
// reported. After a timeout the exit code read is STILL_ACTIVE (259). If the start fails, the
// caller's exit code is left as it was.
bool CreateProcessWait(const std::wstring& commandLine, DWORD creationFlags, DWORD timeout,
                       bool inheritHandles, DWORD* exitCode) {
  PROCESS_INFORMATION info{};
  DWORD error = ERROR_SUCCESS;
  const bool started = _StartProcess(commandLine, creationFlags, inheritHandles, info, error);
  // A failure while logging must not skip the wait or the closing of the handles below.
  try {
    if (started)
      LOG_UTIL(Debug) << L"Created process PID:" << info.dwProcessId << L" " << commandLine;
    else
      LOG_UTIL(Error) << L"Failed to create process " << commandLine << L". Error:" << error << L" "
                      << WinCommon::ErrorCodeToTextW(error, kEnglish);
  } catch (const std::exception&) {
  }
  if (info.hProcess) {
    WaitForSingleObject(info.hProcess, timeout);
    if (exitCode) GetExitCodeProcess(info.hProcess, exitCode);
    CloseHandle(info.hProcess);
  }
  if (info.hThread) CloseHandle(info.hThread);
  // Logging and closing handles may have changed the last error, so the one from the start is put
  // back for the caller.
  if (!started) SetLastError(error);
  return started;
}

bool CreateProcessNoWait(const std::wstring& commandLine, DWORD creationFlags, bool inheritHandles) {
  PROCESS_INFORMATION info{};
  DWORD error = ERROR_SUCCESS;
  const bool started = _StartProcess(commandLine, creationFlags, inheritHandles, info, error);
  try {
    if (started)
      LOG_UTIL(Debug) << L"Created process PID:" << info.dwProcessId << L" " << commandLine;
    else
      LOG_UTIL(Error) << L"Failed to create process " << commandLine << L". Error:" << error << L" "
                      << WinCommon::ErrorCodeToTextW(error, kEnglish);
  } catch (const std::exception&) {
  }
  // Closing the handles does not end the process; it just gives up this side's references to it.
  if (info.hProcess) CloseHandle(info.hProcess);
  if (info.hThread) CloseHandle(info.hThread);
  return started;
}

// The result depends on the mode. When checking, true means a matching process runs. When
// terminating, true means no termination failed, which includes the case where nothing matched. In
// both modes a snapshot that cannot be walked gives false.
bool TerminateProcessesByName(const std::wstring& name, bool checkOnly,
                              const std::optional<std::wstring>& folder) {
  try {
    const std::u16string wanted = _LowerName(name);
    const std::wstring pattern = folder ? _FolderPattern(*folder) : std::wstring();
    bool found = false;
    bool allTerminated = true;
    const bool walked = _WalkProcesses([&](const PROCESSENTRY32W& entry) {
      if (!_NameMatches(entry.szExeFile, wanted)) return false;
      if (folder) {
        const std::wstring path = GetProcessImagePath(entry.th32ProcessID);
        // A process whose path cannot be read is not known to live under the
        // folder: it may be reported as running, but is never terminated.
        if (path.empty() ? !checkOnly : path.find(pattern) == std::wstring::npos) return false;
      }
      // One match answers the check, so the walk stops here; termination goes on through the whole
      // snapshot, even after a failure.
      if (checkOnly) {
        found = true;
        return true;
      }
      if (!_TerminateProcess(entry.th32ProcessID)) allTerminated = false;
      return false;
    });
    if (!walked) return false;
    return checkOnly ? found : allTerminated;
  } catch (const std::exception&) {
    return false;
  }
}

// The module list matters only when a folder is given and checkModules is set; without a folder
// the name alone decides. Where the modules or path of a process cannot be read, it counts as
// found, so doubt leans towards "running".
bool FindProcessesByName(const std::wstring& name, const std::vector<std::wstring>& modules,
                         const std::optional<std::wstring>& folder, bool checkModules) {
  try {
    const std::u16string wanted = _LowerName(name);
    bool found = false;
    _WalkProcesses([&](const PROCESSENTRY32W& entry) {
      if (!_NameMatches(entry.szExeFile, wanted)) return false;
      // Assigns and returns true in one step, which also ends the walk.
      if (!folder) return found = true;
      const std::wstring pattern = _FolderPattern(*folder);
      if (checkModules) {
        DWORD error = ERROR_SUCCESS;
        // ERROR_PARTIAL_COPY means the modules could not be listed, and is taken as a match.
        found = _FindModule(entry.th32ProcessID, modules, pattern, &error) || error == ERROR_PARTIAL_COPY;
      } else {
        const std::wstring path = GetProcessImagePath(entry.th32ProcessID);
        found = path.empty() || path.find(pattern) != std::wstring::npos;
      }
      return found;
    });
    return found;
  } catch (const std::exception&) {
    return false;
  }
}

// An exception part-way keeps the identifiers gathered so far. An empty name gives an empty set
// without a walk.
std::set<DWORD> GetProcessIdsByName(const std::wstring& name) {
  std::set<DWORD> ids;
  if (name.empty()) return ids;
  try {
    const std::u16string wanted = _LowerName(name);
    _WalkProcesses([&](const PROCESSENTRY32W& entry) {
      if (_NameMatches(entry.szExeFile, wanted)) ids.insert(entry.th32ProcessID);
      return false;
    });
  } catch (const std::exception&) {
  }
  return ids;
}

// Adds to the caller's map without clearing it, replacing entries for the same process identifier.
// The name must match exactly, including case, and a process whose path cannot be read is kept
// despite the folder filter.
void GetProcessesCommandLines(const std::wstring& name, std::map<DWORD, std::wstring>& commandLines,
                              const std::optional<std::wstring>& folder) {
  try {
    const std::wstring pattern = folder ? _FolderPattern(*folder) : std::wstring();
    _WalkProcesses([&](const PROCESSENTRY32W& entry) {
      if (name != entry.szExeFile) return false;
      if (!pattern.empty()) {
        const std::wstring path = GetProcessImagePath(entry.th32ProcessID);
        if (!path.empty() && path.find(pattern) == std::wstring::npos) return false;
      }
      // An unreadable command line still creates an entry, with an empty text.
      commandLines[entry.th32ProcessID] = GetProcessCommandLine(entry.th32ProcessID);
      return false;
    });
  } catch (const std::exception&) {
  }
}

std::wstring GetProcessCommandLine(DWORD processId) {
  try {
    WmiConnection connection;
    if (!connection.IsConnected()) return std::wstring();
    const std::string query =
        "SELECT CommandLine FROM Win32_Process WHERE ProcessId = '" + std::to_string(processId) + "'";
    const _variant_t value = QueryWmiProperty(connection, query, L"CommandLine");
    // WMI gives a null value for a command line it may not disclose; that and any other non-text
    // type become an empty text.
    if (value.vt != VT_BSTR || !value.bstrVal) return std::wstring();
    return std::wstring(value.bstrVal, SysStringLen(value.bstrVal));
  } catch (const _com_error&) {
  } catch (const std::exception&) {
  }
  return std::wstring();
}

// Tries the module-based query first and falls back on the limited query, which needs fewer
// rights. An empty text means that neither gave a path.
std::wstring GetProcessImagePath(DWORD processId) {
  try {
    if (HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId)) {
      // A path that fills the buffer may be cut: read it again into a larger one.
      std::wstring path;
      DWORD length = 0;
      // The size doubles from 260 up to 16640, as the next step, 33280, would pass the limit.
      for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
        path.assign(size, L'\0');
        length = K32GetModuleFileNameExW(process, nullptr, path.data(), size);
        // Room must be left beyond the terminator: 259 characters in a buffer of 260 might be a
        // cut path, so the loop tries 520. A failed call returns 0 and also leaves the loop, and
        // the check below then moves on to the limited query.
        if (length + 1 < size) break;
      }
      CloseHandle(process);
      if (length && length + 1 < path.size()) return path.substr(0, length);
    }
    // The module list of a 64-bit process cannot be read from this 32-bit
    // one; the limited query reads its image name across bitness.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process) return std::wstring();
    std::wstring path(32768, L'\0');
    // Holds the buffer's capacity on the way in and the number of characters written, without the
    // terminator, on the way out.
    DWORD size = static_cast<DWORD>(path.size());
    const BOOL ok = QueryFullProcessImageNameW(process, 0, path.data(), &size);
    CloseHandle(process);
    return ok ? path.substr(0, size) : std::wstring();
  } catch (const std::exception&) {
    return std::wstring();
  }
}

// Acts only on an identifier present in a fresh snapshot, and answers false when it is not listed
// or the termination fails.
bool KillProcessById(DWORD processId) {
  try {
    bool found = false;
    bool terminated = false;
    _WalkProcesses([&](const PROCESSENTRY32W& entry) {
      if (entry.th32ProcessID != processId) return false;
      found = true;
      terminated = _TerminateProcess(processId);
      return true;
    });
    return found && terminated;
  } catch (const std::exception&) {
    return false;
  }
}

// Starts Explorer if none is running; it does not end a running one.
void RestartExplorer() {
  try {
    using DisableRedirection = BOOL (*)(PVOID*);
    using RevertRedirection = BOOL (*)(PVOID);
    HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    const auto disable =
        reinterpret_cast<DisableRedirection>(GetProcAddress(kernel32, "Wow64DisableWow64FsRedirection"));
    const auto revert =
        reinterpret_cast<RevertRedirection>(GetProcAddress(kernel32, "Wow64RevertWow64FsRedirection"));
    if (!disable) return;
    // Check-only mode: nothing is terminated here.
    if (TerminateProcessesByName(L"explorer.exe", true)) return;
    // By its full path: a search would look in the application's and the
    // current folder first, where anyone could have put an "explorer.exe".
    wchar_t windows[MAX_PATH];
    const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
      LOG_UTIL(Error) << L"Failed to find the Windows folder. Error:" << GetLastError();
      return;
    }
    PVOID oldValue = nullptr;
    // Redirection is switched off for this thread just around the start, so that a 32-bit process
    // reaches the real system files. The old value is handed back only if disabling succeeded,
    // since otherwise there is nothing to restore.
    const BOOL disabled = disable(&oldValue);
    CreateProcessNoWait(L"\"" + std::wstring(windows, length) + L"\\explorer.exe\"", 0, false);
    if (disabled && revert) revert(oldValue);
  } catch (const std::exception&) {
  }
}

// A process running under WOW64 implies a 64-bit Windows, so the answer relies on this being a
// 32-bit process. It cannot change while the process runs and is worked out once, on the first
// call.
bool Is64BitOS() {
  static const bool answer = [] {
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
  }();
  return answer;
}
