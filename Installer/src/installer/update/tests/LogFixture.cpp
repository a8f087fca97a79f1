/*
 * Points the process-wide logger at a folder of the simulated machine while one test runs, then
 * reads back what the code under test wrote there.
 */
#include "LogFixture.h"

#include <filesystem>

#include <winsim/host_file.h>

#include "log/Log.h"

namespace TrelisInstaller::testing {

namespace {
constexpr wchar_t kLogFolder[] = L"C:\\logs";
}

void LoggedMachineTest::SetUp() {
  MachineTest::SetUp();
  Log::GetLogger() = std::make_shared<Log::Logger>(kLogFolder, Log::Level::Trace, 20u << 20, 50);
}

void LoggedMachineTest::TearDown() {
  Log::GetLogger().reset();
  MachineTest::TearDown();
}

std::vector<std::string> LoggedMachineTest::LogLines(const std::string& text) const {
  std::vector<std::string> lines;
  std::error_code ec;
  // The error code keeps a missing log folder from throwing; the result is then empty.
  for (const auto& entry : std::filesystem::directory_iterator(Host(kLogFolder), ec)) {
    const std::string content = winsim::hostfile::Read(entry.path()).value_or("");
    size_t start = 0;
    while (start < content.size()) {
      size_t end = content.find("\r\n", start);
      if (end == std::string::npos) end = content.size();
      const std::string line = content.substr(start, end - start);
      // For a line such as "[x]: text" only "text" is returned; a line without "]: " is skipped
      // even if it matches.
      const size_t body = line.find("]: ");
      if (line.find(text) != std::string::npos && body != std::string::npos)
        lines.push_back(line.substr(body + 3));
      start = end + 2;
    }
  }
  return lines;
}

}  // namespace TrelisInstaller::testing
