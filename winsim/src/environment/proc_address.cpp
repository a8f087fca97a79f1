// Functions of the system modules that programs look up by name.
#include "environment_internal.h"

#include <winsim/errors.h>
#include <winsim/module.h>
#include <winsim/sysinfo.h>
#include <winsim/text.h>
#include <winsim/user.h>

#include <map>
#include <mutex>
#include <string>

namespace {

template <class F>
FARPROC Generic(F* function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

struct Table {
  std::mutex mutex;
  std::map<std::pair<HMODULE, std::string>, FARPROC> functions;
};

void Add(Table& table, std::wstring_view module, std::string_view name, FARPROC function) {
  const HMODULE handle = GetModuleHandleW(std::wstring(module).c_str());
  if (handle) table.functions[{handle, std::string(name)}] = function;
}

Table& Functions() {
  static Table* table = [] {
    auto* t = new Table;
    Add(*t, L"ntdll.dll", "RtlGetVersion", Generic(&RtlGetVersion));
    Add(*t, L"kernel32.dll", "IsWow64Process", Generic(&IsWow64Process));
    Add(*t, L"kernel32.dll", "Wow64DisableWow64FsRedirection", Generic(&Wow64DisableWow64FsRedirection));
    Add(*t, L"kernel32.dll", "Wow64RevertWow64FsRedirection", Generic(&Wow64RevertWow64FsRedirection));
    Add(*t, L"kernel32.dll", "GetNativeSystemInfo", Generic(&GetNativeSystemInfo));
    Add(*t, L"kernel32.dll", "GetProductInfo", Generic(&GetProductInfo));
    Add(*t, L"user32.dll", "SetProcessDPIAware", Generic(&SetProcessDPIAware));
    // Only where the machine's Windows has the module (8.1 on).
    Add(*t, L"shcore.dll", "SetProcessDpiAwareness", Generic(&SetProcessDpiAwareness));
    Add(*t, L"shcore.dll", "GetProcessDpiAwareness", Generic(&GetProcessDpiAwareness));
    return t;
  }();
  return *table;
}

}  // namespace

void winsim::RegisterProcAddress(std::wstring_view module, std::string_view name, FARPROC function) {
  Table& table = Functions();
  std::lock_guard lock(table.mutex);
  Add(table, module, name, function);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (!procName || IS_INTRESOURCE(procName) || winsim::env::FailureListed("GetProcAddress", procName)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  Table& table = Functions();
  std::lock_guard lock(table.mutex);
  const auto it = table.functions.find({module, procName});
  if (it == table.functions.end()) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return it->second;
}

HMODULE LoadLibraryW(LPCWSTR fileName) {
  const HMODULE module = fileName ? GetModuleHandleW(fileName) : nullptr;
  if (!module) SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
}

BOOL FreeLibrary(HMODULE module) {
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
