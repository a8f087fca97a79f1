// Tool Help snapshots of the process table and of a process's modules.
#include <cstddef>
#include <cstring>

#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/process.h>
#include <winsim/winpath.h>

#include "modules.h"
#include "table.h"

namespace winsim::process {
namespace {

// Carries the process id beside the module, because a module entry reports both.
struct ModuleRow {
  DWORD pid;
  Module module;
};

// The lists are filled once, at creation, so processes that start or end later do not change a
// walk. The two positions belong to the snapshot: users of one handle share them, while a process
// walk and a module walk do not disturb each other.
class Snapshot : public KernelObject {
 public:
  std::vector<ProcessInfo> processes;
  std::vector<ModuleRow> modules;
  size_t nextProcess = 0;
  size_t nextModule = 0;
};

// Cuts the text to capacity - 1 characters and terminates it. `capacity` must be at least 1, or
// the subtraction wraps. With a capacity of 260, a text of 300 characters keeps its first 259.
void CopyName(WCHAR* out, size_t capacity, const std::wstring& text) {
  const size_t n = std::min(text.size(), capacity - 1);
  std::wmemcpy(out, text.c_str(), n);
  out[n] = L'\0';
}

}  // namespace
}  // namespace winsim::process

using winsim::process::Snapshot;
namespace table = winsim::process::table;

// Failure is INVALID_HANDLE_VALUE, not null, with the reason in the last error. `processId`
// matters for module lists alone, where 0 stands for the caller; the process list ignores it.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) {
  auto snapshot = std::make_shared<Snapshot>();
  try {
    if (flags & TH32CS_SNAPPROCESS) {
      for (auto& entry : table::List()) snapshot->processes.push_back(std::move(entry.info));
    }
    if (flags & (TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32)) {
      const table::Entry& self = table::Current();
      const auto target = processId == 0 ? std::optional<table::Entry>(self) : table::Find(processId);
      if (!target) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      // An elevated process shows its modules to elevated callers only; this is checked before
      // bitness, so ERROR_ACCESS_DENIED wins when both apply.
      if (target->info.elevated && !self.info.elevated) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
      }
      const bool crossBitness = target->info.is64Bit && !self.info.is64Bit;
      // A 32-bit caller that asks a 64-bit process for TH32CS_SNAPMODULE fails, even when
      // TH32CS_SNAPMODULE32 is set too. With TH32CS_SNAPMODULE32 alone it gets a valid handle
      // whose module list is empty.
      if (crossBitness && (flags & TH32CS_SNAPMODULE)) {
        SetLastError(ERROR_PARTIAL_COPY);
        return INVALID_HANDLE_VALUE;
      }
      // A 64-bit process has no 32-bit modules to list.
      if (!crossBitness)
        for (auto& module : winsim::process::ModulesOf(target->info))
          snapshot->modules.push_back({target->info.pid, std::move(module)});
    }
  } catch (const std::exception&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  return winsim::handles::Insert(std::move(snapshot));
}

namespace {

// The step behind both First and Next. `first` rewinds, so a handle can be walked again; the
// position moves only when a row is handed out, so a refused entry skips nothing.
BOOL NextProcess(HANDLE handle, LPPROCESSENTRY32W entry, bool first) {
  auto snapshot = winsim::handles::Get<Snapshot>(handle);
  if (!snapshot) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The entry must reach at least up to szExeFile, the last field.
  if (!entry || entry->dwSize < offsetof(PROCESSENTRY32W, szExeFile)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  if (first) snapshot->nextProcess = 0;
  if (snapshot->nextProcess >= snapshot->processes.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  const auto& info = snapshot->processes[snapshot->nextProcess++];
  // The caller's size survives the clearing, so the same entry can go straight into the next call.
  const DWORD size = entry->dwSize;
  std::memset(static_cast<void*>(entry), 0, sizeof *entry);
  entry->dwSize = size;
  entry->th32ProcessID = info.pid;
  entry->cntThreads = 1;
  entry->th32ParentProcessID = info.parentPid;
  entry->pcPriClassBase = 8;
  winsim::process::CopyName(entry->szExeFile, MAX_PATH, winsim::winpath::FileName(info.imagePath));
  return TRUE;
}

// Works as NextProcess does, on the snapshot's module list and its own position.
BOOL NextModule(HANDLE handle, LPMODULEENTRY32W entry, bool first) {
  auto snapshot = winsim::handles::Get<Snapshot>(handle);
  if (!snapshot) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!entry || entry->dwSize < offsetof(MODULEENTRY32W, szModule)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  if (first) snapshot->nextModule = 0;
  // An empty list ends here on the first call, so a snapshot taken without modules answers
  // ERROR_NO_MORE_FILES.
  if (snapshot->nextModule >= snapshot->modules.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  const auto& row = snapshot->modules[snapshot->nextModule++];
  const DWORD size = entry->dwSize;
  std::memset(static_cast<void*>(entry), 0, sizeof *entry);
  entry->dwSize = size;
  entry->th32ModuleID = 1;
  entry->th32ProcessID = row.pid;
  entry->GlblcntUsage = 0xFFFF;
  entry->ProccntUsage = 0xFFFF;
  entry->modBaseAddr = reinterpret_cast<BYTE*>(row.module.handle);
  // A fixed size reported for each module, not one measured from its file.
  entry->modBaseSize = 0x10000;
  entry->hModule = row.module.handle;
  winsim::process::CopyName(entry->szModule, MAX_MODULE_NAME32 + 1,
                            winsim::winpath::FileName(row.module.path));
  winsim::process::CopyName(entry->szExePath, MAX_PATH, row.module.path);
  return TRUE;
}

}  // namespace

BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  return NextProcess(snapshot, entry, true);
}
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  return NextProcess(snapshot, entry, false);
}
BOOL Module32FirstW(HANDLE snapshot, LPMODULEENTRY32W entry) {
  return NextModule(snapshot, entry, true);
}
BOOL Module32NextW(HANDLE snapshot, LPMODULEENTRY32W entry) {
  return NextModule(snapshot, entry, false);
}
