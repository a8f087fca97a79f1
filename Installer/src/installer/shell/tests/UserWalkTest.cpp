// The installer as a user meets it: started plainly, its pages walked by
// their buttons and links.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <winsim/testing/processes.h>
#include <winsim/text.h>

#include "InstallerRun.h"
#include "config/ModulesInfo.h"
#include "msi/ProductQueries.h"

namespace installer_test {
namespace {

// quorvel-demo-service for the test's machine, which it makes trust its root
// and the build's and reach the product's services; ended with the object.
class DemoService {
 public:
  explicit DemoService(const std::filesystem::path& machine) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("no pipe for the demo service");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::execl(DEMO_SERVICE, DEMO_SERVICE, "--machine", machine.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    output_ = ::fdopen(out[0], "r");
    char line[256] = {};
    ready_ = std::fgets(line, sizeof line, output_) && std::string(line).starts_with("ready ");
    // The requests it prints are read and dropped, so that it never blocks on them.
    drain_ = std::thread([this] {
      char buffer[4096];
      while (std::fgets(buffer, sizeof buffer, output_)) {
      }
    });
  }
  ~DemoService() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    drain_.join();
    std::fclose(output_);
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
  bool ready_ = false;
  std::thread drain_;
};

class UserWalkTest : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    SetLogLevel(L"Debug");
  }
  void TearDown() override {
    winsim::testing::EndOtherProcesses();
    InstallerTest::TearDown();
  }
  // A plain start of the installer, the user's first step.
  std::future<int> Start() {
    return std::async(std::launch::async, [this] { return WinsimRun(L"\"" + Installer() + L"\""); });
  }
  static std::function<bool()> Ended(std::future<int>& run) {
    return [&run] { return run.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready; };
  }
};

bool Installed(tavr::ModulesConfiguration module) {
  return TrelisInstaller::IsUpgradeCodeInstalled(GetModulesInfo().at(module).x64UpgradeCode);
}

// A fresh machine with the product's services: NEXT on the welcome page
// installs the product in the notification area, and the run ends by itself.
TEST_F(UserWalkTest, NextOnTheWelcomePageInstallsTheProduct) {
  DemoService service(root());
  ASSERT_TRUE(service.ready());
  auto run = Start();
  const auto welcome = WaitForWindowWith(Installer(), "#Next", Ended(run));
  ASSERT_TRUE(welcome.has_value()) << LogText();
  ClickIn(*welcome, "#Next");
  EXPECT_EQ(run.get(), 0) << LogText();
  const std::string log = LogText();
  std::size_t at = 0;
  for (const char* step : {"Show View welcome.htm", "CLICK cmd:1 Welcome src:welcome.htm #Next",
                           "Go Install, from page: welcome.htm", "Do Install, checkRunning: true",
                           "ShowBalloon type:Progress", "return 0 (Success)"}) {
    const std::size_t found = log.find(step, at);
    ASSERT_NE(found, std::string::npos) << step << " after offset " << at << "\n" << log;
    at = found;
  }
  for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR})
    EXPECT_TRUE(Installed(module)) << winsim::ToUtf8(GetModulesInfo().at(module).name);
}

}  // namespace
}  // namespace installer_test
