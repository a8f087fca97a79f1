// A small executable file on the test machine to put resources into.
#pragma once

#include <string>

#include <winsim/resource.h>
#include <winsim/testing/machine_test.h>

namespace winsim::testing {

// A resource section (zip archive and trailer) with one empty stored entry
// whose header declares `declaredSize` bytes (in the ZIP64 size fields).
inline std::string SectionDeclaring(const std::string& name, std::uint64_t declaredSize) {
  auto le = [](std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  };
  const std::string zip64 = le(1, 2) + le(16, 2) + le(declaredSize, 8) + le(0, 8);
  // version needed, flags, method (stored), time, date, crc, both sizes marked as ZIP64
  const std::string common =
      le(45, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(0, 4) + le(0xFFFFFFFF, 4) + le(0xFFFFFFFF, 4);
  const std::string local =
      le(0x04034b50, 4) + common + le(name.size(), 2) + le(zip64.size(), 2) + name + zip64;
  const std::string central = le(0x02014b50, 4) + le(45, 2) + common + le(name.size(), 2) +
                              le(zip64.size(), 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(0, 4) +
                              name + zip64;
  const std::string end = le(0x06054b50, 4) + le(0, 4) + le(1, 2) + le(1, 2) + le(central.size(), 4) +
                          le(local.size(), 4) + le(0, 2);
  const std::string archive = local + central + end;
  return archive + le(archive.size(), 8) + std::string(resource::kSectionMagic);
}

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
