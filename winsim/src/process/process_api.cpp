// Process handles: opening, exit codes, termination, ids and image paths, and
// the C++ view of the process table.
#include <unistd.h>

#include <cstring>

#include <winsim/errors.h>
#include <winsim/process.h>
#include <winsim/winpath.h>

#include "modules.h"
#include "process_object.h"
#include "table.h"

namespace winsim::process {
namespace {

// Together with the limited query right, this is what a caller that is not elevated may ask of an
// elevated process.
constexpr DWORD kSynchronize = 0x00100000;
// Meant for Allows, where either of the two rights is enough.
constexpr DWORD kQueryRights = PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION;

// The table entry behind a handle, with a check of the handle's rights
// (all of `allOf`, and one of `anyOf` when given).
std::optional<table::Entry> EntryOf(HANDLE handle, DWORD allOf, DWORD anyOf = 0) {
  // The pseudo handle of the calling process is answered before the handle lookup and skips the
  // rights check.
  if (handle == GetCurrentProcess()) return table::Current();
  auto process = handles::Get<ProcessObject>(handle);
  if (!process) {
    SetLastError(ERROR_INVALID_HANDLE);
    return std::nullopt;
  }
  // A zero mask switches its half of the check off, so callers pass just the kind of check they
  // need.
  if ((allOf && !process->AllowsAll(allOf)) || (anyOf && !process->Allows(anyOf))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return std::nullopt;
  }
  return process->Entry();
}

// Copies text into a caller's buffer as the module-name functions do: cut to
// fit, always terminated; answers the characters copied.
DWORD CopyTruncated(const std::wstring& text, LPWSTR buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // One place is kept for the terminator: ten characters into a buffer of five copy four.
  const DWORD n = static_cast<DWORD>(std::min<size_t>(text.size(), size - 1));
  std::wmemcpy(buffer, text.c_str(), n);
  buffer[n] = L'\0';
  // The count alone does not tell a cut text from one that fits exactly; the last error does,
  // which is why success is set as well.
  SetLastError(n < text.size() ? ERROR_INSUFFICIENT_BUFFER : ERROR_SUCCESS);
  return n;
}

}  // namespace

std::vector<ProcessInfo> ListProcesses() {
  std::vector<ProcessInfo> out;
  for (auto& entry : table::List()) out.push_back(std::move(entry.info));
  return out;
}

std::vector<StartInfo> ListStarts() {
  std::vector<StartInfo> out;
  // The exit is looked up by pid and start time together, since the host can give a pid out again.
  for (auto& entry : table::Starts())
    out.push_back({std::move(entry.info), table::RecordedExit(entry.info.pid, entry.startTime)});
  return out;
}

bool Is64BitImage(const std::wstring& imagePath) {
  return table::Is64BitImage(imagePath);
}

// Hands out a copy, so the caller's data does not follow later changes in the table.
std::optional<ProcessInfo> FindProcess(DWORD pid) {
  auto entry = table::Find(pid);
  if (!entry) return std::nullopt;
  return entry->info;
}

ProcessInfo CurrentProcess() {
  return table::Current().info;
}

}  // namespace winsim::process

using winsim::process::ProcessObject;
namespace table = winsim::process::table;

// Rights are settled here once: the handle stores the granted mask, and later calls test that mask
// without comparing elevation again. Id 0 fails without a lookup.
HANDLE OpenProcess(DWORD desiredAccess, BOOL, DWORD processId) {
  const auto entry = processId ? table::Find(processId) : std::nullopt;
  if (!entry) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const DWORD limited = PROCESS_QUERY_LIMITED_INFORMATION | winsim::process::kSynchronize;
  // One bit beyond the limited set refuses the whole request; the mask is not trimmed. Asking for
  // PROCESS_TERMINATE fails, asking for PROCESS_QUERY_LIMITED_INFORMATION alone succeeds.
  if (entry->info.elevated && !table::Current().info.elevated && (desiredAccess & ~limited)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Only the exact value PROCESS_ALL_ACCESS is widened; other masks are stored as asked.
  const DWORD access = desiredAccess == PROCESS_ALL_ACCESS
                           ? PROCESS_ALL_ACCESS | winsim::process::kSynchronize
                           : desiredAccess;
  return winsim::handles::Insert(std::make_shared<ProcessObject>(*entry, access));
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A process that can make this call is still running, so no lookup is needed.
  if (process == GetCurrentProcess()) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto object = winsim::handles::Get<ProcessObject>(process);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!object->Allows(winsim::process::kQueryRights)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *exitCode = object->ExitCode();
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  if (process == GetCurrentProcess()) {
    // Recorded first because _exit does not return. The host keeps just the low eight bits of an
    // exit status, so 259 would come back as 3.
    table::RecordExitOfThisProcess(exitCode);
    ::_exit(static_cast<int>(exitCode));
  }
  auto object = winsim::handles::Get<ProcessObject>(process);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Without the right, Terminate is not even tried; both failures report the same error.
  if (!object->Allows(PROCESS_TERMINATE) || !object->Terminate(exitCode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

DWORD GetCurrentProcessId() {
  // Simulated ids are host pids, the same numbers under which started programs enter the table.
  return static_cast<DWORD>(::getpid());
}

// Needs a valid handle but no particular right.
DWORD GetProcessId(HANDLE process) {
  if (process == GetCurrentProcess()) return GetCurrentProcessId();
  auto object = winsim::handles::Get<ProcessObject>(process);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return object->Pid();
}

BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId) {
  const auto entry = table::Find(processId);
  // An unknown process and a null pointer share one error.
  if (!entry || !sessionId) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *sessionId = entry->info.sessionId;
  return TRUE;
}

DWORD K32GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR fileName, DWORD size) {
  const auto entry = winsim::process::EntryOf(process, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
  if (!entry) return 0;
  // A 32-bit caller cannot read the modules of a 64-bit process; the other way round works.
  if (entry->info.is64Bit && !table::Current().info.is64Bit) {
    SetLastError(ERROR_PARTIAL_COPY);
    return 0;
  }
  // A handle can outlive its process, so the table is asked whether the pid is still there.
  if (process != GetCurrentProcess() && !table::Find(entry->info.pid)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const auto modules = winsim::process::ModulesOf(entry->info);
  for (const auto& m : modules) {
    // A null module takes the first element, the executable at 0x00400000; the first declared
    // module answers to 0x01400000. A handle that matches none falls through to the error.
    if (module == nullptr || module == m.handle)
      return winsim::process::CopyTruncated(m.path, fileName, size);
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR fileName, DWORD size) {
  return K32GetModuleFileNameExW(process, module, fileName, size);
}

// Unlike K32GetModuleFileNameExW this never cuts the path, accepts either query right and does not
// ask whether the process is still in the table.
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD, LPWSTR exeName, PDWORD size) {
  if (!size || !exeName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto entry = winsim::process::EntryOf(process, 0, winsim::process::kQueryRights);
  if (!entry) return FALSE;
  const std::wstring& path = entry->info.imagePath;
  // On entry the size includes the terminator, on return it does not: a path of ten characters
  // needs at least 11 and reports 10. On failure the buffer and the size stay as they were.
  if (*size <= path.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::wmemcpy(exeName, path.c_str(), path.size() + 1);
  *size = static_cast<DWORD>(path.size());
  return TRUE;
}
