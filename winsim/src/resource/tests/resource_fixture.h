// A small executable file on the test machine to put resources into.
#pragma once

#include <string>

#include <winsim/resource.h>
#include <winsim/testing/machine_test.h>

namespace winsim::testing {

class ResourceTest : public MachineTest {
 protected:
  // Writes a file that looks like an ELF program (its bytes do not matter here).
  void MakeProgram(std::wstring_view path, std::string_view body = "program bytes") const {
    WriteFile(path, std::string("\x7f"
                                "ELF",
                                4) +
                        std::string(body));
  }
  bool Update(std::wstring_view path, LPCWSTR type, LPCWSTR name, WORD language,
              std::string_view data) const {
    const std::wstring file(path);
    HANDLE update = BeginUpdateResourceW(file.c_str(), FALSE);
    if (!update) return false;
    if (!UpdateResourceW(update, type, name, language, const_cast<char*>(data.data()),
                         static_cast<DWORD>(data.size()))) {
      EndUpdateResourceW(update, TRUE);
      return false;
    }
    return EndUpdateResourceW(update, FALSE) != FALSE;
  }
  // The resource's bytes, or nothing with the last error.
  std::optional<std::string> Read(HMODULE module, LPCWSTR type, LPCWSTR name,
                                  std::optional<WORD> language = {}) const {
    HRSRC found =
        language ? FindResourceExW(module, type, name, *language) : FindResourceW(module, name, type);
    if (!found) return std::nullopt;
    const DWORD size = SizeofResource(module, found);
    const char* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
    return std::string(data, size);
  }
};

}  // namespace winsim::testing
