/*
 * Turns a minidump into plain structures by running obj2yaml and scanning its text line by line,
 * without a YAML parser. The last "Type:" line decides how the lines after it are read, and the
 * key that opens a list entry adds a thread or module that later lines fill. Helpers look up
 * entries, read a number out of a context's hex text and get a file's build ID from readelf.
 */
#include "winsim/testing/minidump_yaml.h"

#include <cctype>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "winsim/testing/pki.h"

namespace winsim::testing {
namespace {

// Gives the text after the first ": ", without padding or single quotes: "Module Name:   'a.dll'"
// gives a.dll. A line without a value gives an empty string.
std::string ValueOf(const std::string& line) {
  const auto colon = line.find(": ");
  if (colon == std::string::npos) return {};
  std::string value = line.substr(colon + 2);
  value.erase(0, value.find_first_not_of(' '));
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
    value = value.substr(1, value.size() - 2);
  return value;
}

// Skips indentation and the list dash, so "  - Thread Id: 0x1A" starts with "Thread Id:".
bool Has(const std::string& line, const char* key) {
  const auto start = line.find_first_not_of(" -");
  return start != std::string::npos && line.compare(start, std::strlen(key), key) == 0;
}

// Base 0 goes by the prefix: "0x1F" gives 31. An empty text counts as 0, while other text that is
// no number throws.
std::uint64_t Number(const std::string& text) {
  return text.empty() ? 0 : std::stoull(text, nullptr, 0);
}

}  // namespace

// The pointer leads into `threads` and holds only while that list is unchanged.
const MinidumpYaml::Thread* MinidumpYaml::FindThread(std::uint32_t id) const {
  for (const auto& thread : threads)
    if (thread.id == id) return &thread;
  return nullptr;
}

const MinidumpYaml::Module* MinidumpYaml::FindModule(const std::string& name) const {
  for (const auto& module : modules)
    if (module.name == name) return &module;
  return nullptr;
}

MinidumpYaml ReadMinidump(const std::filesystem::path& dump) {
  std::istringstream lines(RunShell("obj2yaml " + ShellQuoted(dump.string())));
  MinidumpYaml result;
  std::string stream;
  for (std::string line; std::getline(lines, line);) {
    if (Has(line, "Type:")) {
      stream = ValueOf(line);
      // Created here so that the Exception branch below can dereference it.
      if (stream == "Exception") result.exception.emplace();
      continue;
    }
    const std::string value = ValueOf(line);
    if (stream == "SystemInfo") {
      if (Has(line, "Processor Arch:")) result.architecture = value;
      if (Has(line, "Platform ID:")) result.platform = value;
    } else if (stream == "ThreadList") {
      if (Has(line, "Thread Id:")) {
        // Opens a new entry, so this key has to come before the thread's other keys.
        result.threads.emplace_back();
        result.threads.back().id = static_cast<std::uint32_t>(Number(value));
      }
      if (result.threads.empty()) continue;
      auto& thread = result.threads.back();
      if (Has(line, "Context:")) thread.context = value;
      if (Has(line, "Start of Memory Range:")) thread.stackStart = Number(value);
      // The content is hex, two digits to a byte.
      if (Has(line, "Content:")) thread.stackSize = value.size() / 2;
    } else if (stream == "ModuleList") {
      if (Has(line, "Base of Image:")) result.modules.emplace_back().base = Number(value);
      if (result.modules.empty()) continue;
      if (Has(line, "Module Name:")) result.modules.back().name = value;
      if (Has(line, "CodeView Record:")) {
        std::string& hex = result.modules.back().codeView = value;
        // Lower case makes comparisons independent of how the digits were printed. The cast is
        // needed because tolower is undefined for negative values.
        for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    } else if (stream == "Exception") {
      auto& exception = *result.exception;
      if (Has(line, "Thread ID:")) exception.threadId = static_cast<std::uint32_t>(Number(value));
      if (Has(line, "Exception Code:")) exception.code = static_cast<std::uint32_t>(Number(value));
      if (Has(line, "Exception Address:")) exception.address = Number(value);
      if (Has(line, "Thread Context:")) exception.context = value;
    }
  }
  return result;
}

// Reads eight bytes, lowest first, at a byte offset into hex text. The loop starts from the
// highest: "0102000000000000" at offset 0 gives 0x0201. A value that would run past the end gives
// 0, the same as a stored zero.
std::uint64_t ContextValue(const std::string& context, std::size_t offset) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) {
    const std::size_t at = (offset + static_cast<std::size_t>(i)) * 2;
    if (at + 2 > context.size()) return 0;
    value = (value << 8) | std::stoul(context.substr(at, 2), nullptr, 16);
  }
  return value;
}

std::string ReadelfBuildId(const std::filesystem::path& file) {
  std::istringstream lines(RunShell("readelf -n " + ShellQuoted(file.string())));
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("Build ID: ");
    // 10 is the length of "Build ID: "; a file without one gives an empty string.
    if (at != std::string::npos) return line.substr(at + 10);
  }
  return {};
}

}  // namespace winsim::testing
