// The module list of a process as the table describes it: the executable
// first, then the modules its entry declares.
#pragma once

#include <string>
#include <vector>

#include <winsim/process.h>

namespace winsim::process {

struct Module {
  std::wstring path;
  HMODULE handle;  // the module's load address
};

inline std::vector<Module> ModulesOf(const ProcessInfo& info) {
  std::vector<Module> modules;
  ULONG_PTR base = 0x00400000;
  modules.push_back({info.imagePath, reinterpret_cast<HMODULE>(base)});
  for (const auto& path : info.modules) {
    base += 0x01000000;
    modules.push_back({path, reinterpret_cast<HMODULE>(base)});
  }
  return modules;
}

}  // namespace winsim::process
