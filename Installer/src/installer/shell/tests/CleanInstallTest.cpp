// A clean install as a user makes it: a quiet run on a fresh desktop (its
// shell running, which starts the application at the end) against the
// product's services. What is normal there (no installation id yet, the
// installer already the newest, a user without a Quick Launch folder) is
// logged as such, never as a Warning.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <winsim/testing/processes.h>

#include "DemoService.h"
#include "InstallerRun.h"
#include "ModuleInstalled.h"

namespace installer_test {
namespace {

class CleanInstallTest : public InstallerTest {
 protected:
  void TearDown() override {
    winsim::testing::EndOtherProcesses();
    InstallerTest::TearDown();
  }
  // The log lines of that level ("W", "E").
  std::vector<std::string> LinesOf(const std::string& level) const {
    std::vector<std::string> lines;
    std::istringstream log(LogText());
    for (std::string line; std::getline(log, line);)
      if (line.starts_with("[" + level + "]")) lines.push_back(line);
    return lines;
  }
  bool Logged(const std::string& level, const std::string& text) const {
    for (const std::string& line : LinesOf(level))
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(CleanInstallTest, AQuietInstallOnAFreshMachineLogsNoWarning) {
  DemoService service(root());
  ASSERT_TRUE(service.ready());
  SetLogLevel(L"Debug");
  winsim::testing::StartDesktopShell();
  ASSERT_EQ(WinsimRun(L"\"" + Installer() + L"\" /quiet"), 0) << LogText();
  for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR}) EXPECT_TRUE(Installed(module));
  EXPECT_EQ(LinesOf("W"), std::vector<std::string>{}) << LogText();
  EXPECT_EQ(LinesOf("E"), std::vector<std::string>{}) << LogText();
  // The run passed each of those places, and said what it found there.
  EXPECT_TRUE(Logged("I", "No installation id recorded yet, new installationID = ")) << LogText();
  EXPECT_TRUE(Logged("I", "No newer version, local 20.0.10.3187 remote 20.0.10.3187")) << LogText();
  EXPECT_TRUE(Logged("I", "\\Microsoft\\Internet Explorer\\Quick Launch: the shortcut ")) << LogText();
}

}  // namespace
}  // namespace installer_test
