// What LLVM's obj2yaml reads from a minidump: a strict outside reader of the
// format, for tests of the dumps the machine writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace winsim::testing {

struct MinidumpYaml {
  struct Thread {
    std::uint32_t id = 0;
    std::string context;  // hexadecimal bytes
    std::uint64_t stackStart = 0;
    std::uint64_t stackSize = 0;
  };
  struct Module {
    std::string name;
    std::uint64_t base = 0;  // where its lowest mapping began
    std::string codeView;    // hexadecimal bytes, lower case
  };
  struct Exception {
    std::uint32_t threadId = 0;
    std::uint32_t code = 0;
    std::uint64_t address = 0;
    std::string context;
  };

  std::string architecture;
  std::string platform;
  std::vector<Thread> threads;
  std::vector<Module> modules;
  std::optional<Exception> exception;

  const Thread* FindThread(std::uint32_t id) const;
  const Module* FindModule(const std::string& name) const;
};

// Runs obj2yaml on the file; throws std::runtime_error when it refuses it.
MinidumpYaml ReadMinidump(const std::filesystem::path& dump);

// The 64-bit value at `offset` of a context given as hexadecimal bytes (Rsp is at 0x98, Rip at 0xF8).
std::uint64_t ContextValue(const std::string& context, std::size_t offset);

// The build id that `readelf -n` reads from an ELF file, lower-case hexadecimal.
std::string ReadelfBuildId(const std::filesystem::path& file);

}  // namespace winsim::testing
