// Tests' executables with "UI-DATA" resources, made as the build makes the
// installer's: files staged as UI-DATA/<path>/0 and added by `winsim rc add`.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <winsim/machine.h>
#include <winsim/resource.h>
#include <winsim/testing/machine_test.h>

namespace GuiFramework::testing {

// Makes `windowsPath` on the current machine with the files (relative path ->
// bytes) and loads it as a data file.
inline HMODULE MakeUiDataModule(const std::wstring& windowsPath,
                                const std::map<std::string, std::string>& files) {
  const winsim::testing::TempDir staging;
  for (const auto& [path, bytes] : files) {
    const auto file = staging.path() / "UI-DATA" / path / "0";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  const auto exe = winsim::Machine::Current().HostPath(windowsPath);
  std::filesystem::create_directories(exe.parent_path());
  std::ofstream(exe, std::ios::binary) << std::string(
                                              "\x7f"
                                              "ELF",
                                              4)
                                       << "program";
  const std::string command =
      std::string(WINSIM_TOOL) + " rc add '" + exe.string() + "' '" + staging.path().string() + "'";
  if (std::system(command.c_str()) != 0) return nullptr;
  return LoadLibraryExW(windowsPath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

}  // namespace GuiFramework::testing
