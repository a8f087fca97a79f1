// Functions of the system modules that programs look up by name.
#include "environment_internal.h"

#include <winsim/errors.h>
#include <winsim/module.h>
#include <winsim/sysinfo.h>
#include <winsim/text.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

template <class F>
FARPROC Generic(F* function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

struct Export {
  std::wstring module;  // lower case, as registered
  FARPROC function;
};

// Entries name their module, which is looked up at each call: the areas
// register while the program starts, before a machine is open, and whether a
// module exists depends on the machine's Windows (shcore.dll from 8.1 on).
struct Table {
  std::mutex mutex;
  std::map<std::string, std::vector<Export>> functions;
};

void Add(Table& table, std::wstring_view module, std::string_view name, FARPROC function) {
  const std::wstring lower = winsim::ToLower(module);
  auto& exports = table.functions[std::string(name)];
  for (Export& known : exports) {
    if (known.module == lower) {
      known.function = function;
      return;
    }
  }
  exports.push_back({lower, function});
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
  const auto it = table.functions.find(procName);
  if (module && it != table.functions.end()) {
    for (const Export& known : it->second)
      if (GetModuleHandleW(known.module.c_str()) == module) return known.function;
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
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
