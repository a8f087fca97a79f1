// DPI awareness per process. Each process records its setting in
// <root>/system/dpi/<pid>, so that others can read it.
#include <mutex>
#include <optional>
#include <string>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/process.h>
#include <winsim/sync.h>
#include <winsim/user.h>

namespace {

// Keeps the calling process's DPI awareness, which can be set once and counts as unaware until
// then. The setting lives in memory under one mutex, and the call that sets it also writes it as a
// number to the process's record file. A query about the caller is answered from memory, one about
// another process from that process's record.
std::mutex g_mutex;
std::optional<PROCESS_DPI_AWARENESS> g_awareness;

std::filesystem::path RecordOf(DWORD pid) {
  return winsim::Machine::Current().SystemDir() / "dpi" / std::to_string(pid);
}

// Sets the process's awareness once; false when it was set already.
bool SetOnce(PROCESS_DPI_AWARENESS value) {
  std::lock_guard lock(g_mutex);
  if (g_awareness) return false;
  g_awareness = value;
  // The value in memory is already set here, so a failed write still leaves the process's own
  // setting in force.
  try {
    std::filesystem::create_directories(RecordOf(0).parent_path());
    winsim::hostfile::WriteAtomic(RecordOf(GetCurrentProcessId()), std::to_string(value));
  } catch (const std::exception&) {
    // Other processes then see the default.
  }
  return true;
}

}  // namespace

BOOL SetProcessDPIAware() {
  // The result is dropped: a second call succeeds too but changes nothing, where
  // SetProcessDpiAwareness reports E_ACCESSDENIED.
  SetOnce(PROCESS_SYSTEM_DPI_AWARE);
  return TRUE;
}

HRESULT SetProcessDpiAwareness(PROCESS_DPI_AWARENESS value) {
  if (value < PROCESS_DPI_UNAWARE || value > PROCESS_PER_MONITOR_DPI_AWARE) return E_INVALIDARG;
  return SetOnce(value) ? S_OK : E_ACCESSDENIED;
}

HRESULT GetProcessDpiAwareness(HANDLE process, PROCESS_DPI_AWARENESS* value) {
  if (!value) return E_INVALIDARG;
  const DWORD pid = process ? GetProcessId(process) : GetCurrentProcessId();
  if (pid == GetCurrentProcessId()) {
    std::lock_guard lock(g_mutex);
    *value = g_awareness.value_or(PROCESS_DPI_UNAWARE);
    return S_OK;
  }
  // The process is checked first, since a missing record is no error below: it reads as unaware.
  if (pid == 0 || !winsim::process::FindProcess(pid)) return E_INVALIDARG;
  const auto text = winsim::hostfile::Read(RecordOf(pid), 16);
  *value = text == std::string("1")   ? PROCESS_SYSTEM_DPI_AWARE
           : text == std::string("2") ? PROCESS_PER_MONITOR_DPI_AWARE
                                      : PROCESS_DPI_UNAWARE;
  return S_OK;
}
