// The installer as a user meets it: started plainly, its pages walked by
// their buttons and links, through the machine's automation or in a browser
// that shows the machine's screen.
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

#include <winsim/host_file.h>
#include <winsim/testing/browser.h>
#include <winsim/testing/mirror_server.h>
#include <winsim/testing/processes.h>
#include <winsim/text.h>
#include <winsim/trust.h>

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

// A test that stops early ends the run before it waits for it.
struct EndsTheRun {
  ~EndsTheRun() { winsim::testing::EndOtherProcesses(); }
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
  const EndsTheRun ends;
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

// The user's way to the proxy settings and back in a browser: every page
// comes whole (no request of the screen fails) and the option tree shows its
// marks.
TEST_F(UserWalkTest, ABrowserWalksFromWelcomeToTheProxyAndBack) {
  SetSetting("/network/isolated", "true");
  winsim::trust::AddRoots(*winsim::hostfile::Read(SIGNING_ROOT));
  auto run = Start();
  const EndsTheRun ends;
  const auto welcome = WaitForWindowWith(Installer(), "#Next", Ended(run));
  ASSERT_TRUE(welcome.has_value()) << LogText();
  winsim::testing::MirrorServer mirror(WINSIM_TOOL);
  winsim::testing::Browser browser;
  browser.Open(mirror.url());

  const std::string outer =
      "document.querySelector('.window.page[data-window=\"" + welcome->window + "\"] iframe')";
  const std::string page =
      outer + ".contentDocument.querySelector('iframe[winsim-frame]:not([winsim-hidden])')";
  const auto element = [&](const std::string& selector) {
    return page + ".contentDocument.querySelector('" + selector + "')";
  };
  // The shown page holds the element, loaded whole.
  const auto shows = [&](const std::string& selector) {
    return browser.WaitFor(outer + ".contentDocument.readyState === 'complete' && " + page +
                               ".contentDocument.readyState === 'complete' && " + element(selector),
                           std::chrono::seconds(30));
  };
  // A user scrolls the element into sight and clicks its middle.
  const auto click = [&](const std::string& selector) {
    browser.Evaluate(element(selector) + ".scrollIntoView({block: 'center'})");
    const auto point = browser.Evaluate(
        "(() => { const o = " + outer + ".getBoundingClientRect(); const p = " + page +
        ".getBoundingClientRect(); const r = " + element(selector) +
        ".getBoundingClientRect(); return [o.left + p.left + r.left + r.width / 2, o.top + p.top + r.top + "
        "r.height / 2]; })()");
    browser.Click(point[0].get<double>(), point[1].get<double>());
  };

  ASSERT_TRUE(shows("#browse-button")) << "the welcome page";
  click("#advanced_options");
  ASSERT_TRUE(shows("#options-tree")) << "the custom setup";
  // Each option's mark comes from its image, the checked core's from the checked one, and is drawn.
  const std::string style = "(s) => s.ownerDocument.defaultView.getComputedStyle(s).backgroundImage";
  EXPECT_TRUE(browser.Evaluate("[..." + page +
                               ".contentDocument.querySelectorAll('winsim-option > span')].every((s) => "
                               "/checkbox-(checked|normal|mixed)\\.svg/.test((" +
                               style + ")(s)))") == true);
  EXPECT_NE(browser.Evaluate("(" + style + ")(" + element("#core-option > span") + ")")
                .get<std::string>()
                .find("checkbox-checked.svg"),
            std::string::npos);
  EXPECT_TRUE(browser.WaitFor(page + ".contentWindow.performance.getEntriesByType('resource').some((e) => "
                                     "e.name.includes('checkbox-checked.svg') && e.responseStatus === 200)",
                              std::chrono::seconds(10)));
  click("#proxy-settings");
  ASSERT_TRUE(shows("#ip-adress")) << "the proxy page\n" << LogText();
  click("#back");
  ASSERT_TRUE(shows("#options-tree")) << "back in the custom setup";
  click("#next");
  ASSERT_TRUE(shows("#browse-button")) << "the welcome page again";
  // The browser's own request for the site's icon is none of the screen's.
  std::vector<std::string> failed = browser.FailedRequests();
  std::erase_if(
      failed, [](const std::string& request) { return request.find("/favicon.ico ") != std::string::npos; });
  EXPECT_TRUE(failed.empty()) << ::testing::PrintToString(failed);

  EXPECT_TRUE(TakeSteps(Installer(), LeavingTheWelcomePage(), Ended(run)));
  EXPECT_EQ(run.get(), 0) << LogText();
}

}  // namespace
}  // namespace installer_test
