// The installer as a user meets it: started plainly, its pages walked by
// their buttons and links, through the machine's automation or in a browser
// that shows the machine's screen; on a machine with earlier editions, those
// the user leaves checked go before the product is installed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/host_file.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/sync.h>
#include <winsim/testing/browser.h>
#include <winsim/testing/host_child.h>
#include <winsim/testing/mirror_server.h>
#include <winsim/testing/processes.h>
#include <winsim/text.h>
#include <winsim/trust.h>
#include <winsim/ui_automation.h>
#include <winsim/user.h>
#include <winsim/winpath.h>

#include "DemoService.h"
#include "EditionInstaller.h"
#include "EditionTraces.h"
#include "InstallerRun.h"
#include "ModuleInstalled.h"
#include "config/ModulesInfo.h"
#include "msi/ProductQueries.h"
#include "removal/EditionFolders.h"
#include "removal/EditionTraits.h"

namespace installer_test {
namespace {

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
  // Waits until the runs' log holds `text`; false when `ended` says the run
  // ended first, or after two minutes.
  bool WaitForLogged(const std::string& text, const std::function<bool()>& ended) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (LogText().find(text) == std::string::npos)
      if (ended() || std::chrono::steady_clock::now() > deadline)
        return LogText().find(text) != std::string::npos;
    return true;
  }
};

// A fresh machine with the product's services: a folder too long for the
// product's files is refused, NEXT on the welcome page installs the product in the notification area, and the
// run ends by itself. Then the application, which ran, asks for an update: with nothing newer the run
// completes, asks for the plug-ins to be reloaded and starts the application again.
TEST_F(UserWalkTest, NextOnTheWelcomePageInstallsTheProductAndAnUpdateEndsWithTheApplication) {
  DemoService service(root());
  ASSERT_TRUE(service.ready());
  // The folder exists: only its length keeps the product out of it.
  const std::string tooLong = "C:\\" + std::string(199, 'l');
  std::filesystem::create_directories(root() / "drive_c" / std::string(199, 'l'));
  nlohmann::json chooseIt;
  chooseIt["folder"] = tooLong;
  SetSetting("/dialogs", nlohmann::json::array({chooseIt}).dump());
  // The click answers once the refusal's popup is closed.
  SetSetting("/ui/automationTimeoutMs", "120000");
  auto run = Start();
  const EndsTheRun ends;
  const auto welcome = WaitForWindowWith(Installer(), "#Next", Ended(run));
  ASSERT_TRUE(welcome.has_value()) << LogText();
  auto browse = std::async(std::launch::async, [&welcome] { ClickIn(*welcome, "#browse-button"); });
  EXPECT_TRUE(TakeSteps(Installer(), {{"#message", "#close"}}, Ended(run))) << LogText();
  browse.get();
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
  EXPECT_NE(log.find("The folder leaves no room for the product's files: " + tooLong + "\\Quorvel 20"),
            std::string::npos);
  EXPECT_EQ(log.find("set install path " + tooLong), std::string::npos);

  // The application starts as the desktop's user.
  winsim::testing::StartDesktopShell();
  const std::size_t startsBefore = winsim::process::ListStarts().size();
  auto update = std::async(std::launch::async, [this] {
    return WinsimRun(L"\"" + Installer() + L"\" /app-update=0 /app-was-running /no-check-updates");
  });
  const auto offer = WaitForWindowWith(Installer(), "#Next", Ended(update));
  ASSERT_TRUE(offer.has_value()) << LogText();
  ClickIn(*offer, "#Next");
  EXPECT_EQ(update.get(), 0) << LogText();
  const std::string all = LogText();
  // The update run's log begins with its command line.
  std::size_t begin = all.find("]: cmd: ");
  while (begin != std::string::npos &&
         all.substr(begin, all.find('\n', begin) - begin).find("/app-update=0") == std::string::npos)
    begin = all.find("]: cmd: ", begin + 1);
  ASSERT_NE(begin, std::string::npos) << all;
  const std::string updateLog = all.substr(begin, all.find("Finished Quorvel 20 installer", begin) - begin);
  std::size_t next = 0;
  for (const char* step : {"Show Completed view ...", "Run application ...", "SpawnAsUser success"}) {
    next = updateLog.find(step, next);
    ASSERT_NE(next, std::string::npos) << step << "\n" << updateLog;
  }
  // The plug-ins are reloaded through the installed copy, then the application starts.
  std::vector<std::wstring> started;
  const auto starts = winsim::process::ListStarts();
  for (std::size_t i = startsBefore; i < starts.size(); ++i) {
    const std::wstring& line = starts[i].process.commandLine;
    if (line.find(L"/call-rescan-plugins") != std::wstring::npos) started.push_back(L"rescan");
    if (starts[i].process.imagePath.ends_with(L"\\quorvel.exe")) started.push_back(L"application");
  }
  EXPECT_EQ(started, (std::vector<std::wstring>{L"rescan", L"application"})) << updateLog;
}

// A page window of the run that holds `selector` for a user to act on, and
// the run's boxes (its visible top-level windows) once there are `boxes` of
// them with that page among the shown windows: the state a user sees once the
// run's windows have settled. Nothing, with a failure that tells what showed
// last, when `ended` says the run ended first, or after two minutes.
struct OnScreen {
  ShownWindow page;
  std::vector<nlohmann::json> boxes;
};
std::optional<OnScreen> WaitForScreenWith(const std::wstring& image, const std::string& selector,
                                          std::size_t boxes, const std::function<bool()>& ended) {
  std::string seen = "nothing";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline && !ended()) {
    const auto process = winsim::testing::FindProcessByImage(image);
    if (!process) continue;
    try {
      std::optional<ShownWindow> page;
      for (const auto& window : WindowsOf(process->pid)) {
        const ShownWindow shown{process->pid, window.value("window", "")};
        if (window.value("visible", false) && window.value("document", false) && CanActIn(shown, selector)) {
          page = shown;
          break;
        }
      }
      if (!page) continue;
      // Looked at again after the page answered: a window it replaced may have gone meanwhile.
      OnScreen screen{*page, {}};
      bool pageShown = false;
      for (const auto& window : WindowsOf(process->pid)) {
        if (!window.value("visible", false)) continue;
        if (!window.value("child", false)) screen.boxes.push_back(window);
        pageShown |= window.value("window", "") == page->window;
      }
      if (pageShown && screen.boxes.size() == boxes) return screen;
      seen = ::testing::PrintToString(screen.boxes);
    } catch (const winsim::ui::AutomationError&) {
      // The process does not serve the automation yet, or a window went meanwhile.
    }
  }
  ADD_FAILURE() << "no " << selector << " in " << boxes << " boxes on the screen; last seen: " << seen;
  return std::nullopt;
}

// The box lies whole in the area.
::testing::AssertionResult Inside(const nlohmann::json& box, const RECT& area) {
  const nlohmann::json& rect = box["rect"];
  if (rect["left"] >= area.left && rect["top"] >= area.top && rect["right"] <= area.right &&
      rect["bottom"] <= area.bottom)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << box.dump() << " is not inside the work area";
}

// A fresh machine runs no desktop shell, so it has no taskbar: the progress
// balloon takes the corner of the work area and the question of its close
// button stays whole on the screen; answered "no", the interrupted balloon
// is the one box left there, in the corner too, and the run ends cancelled.
TEST_F(UserWalkTest, WithoutATaskbarTheBalloonsAndTheirQuestionStayInTheWorkArea) {
  DemoService service(root(), {"--fail", "edit=stall"});
  ASSERT_TRUE(service.ready());
  // The click on the balloon's close button waits for the user's answer to its question.
  SetSetting("/ui/automationTimeoutMs", "120000");
  MONITORINFO monitor{sizeof monitor, {}, {}, 0};
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor));
  const RECT area = monitor.rcWork;
  const auto inTheCorner = [&area](const nlohmann::json& box) {
    EXPECT_EQ(box["rect"]["right"], area.right - 5) << box.dump();
    EXPECT_EQ(box["rect"]["bottom"], area.bottom - 5) << box.dump();
  };
  auto run = Start();
  const EndsTheRun ends;
  const auto welcome = WaitForWindowWith(Installer(), "#Next", Ended(run));
  ASSERT_TRUE(welcome.has_value()) << LogText();
  ClickIn(*welcome, "#Next");

  const auto progress = WaitForScreenWith(Installer(), "#progress-text", 1, Ended(run));
  ASSERT_TRUE(progress.has_value()) << LogText();
  inTheCorner(progress->boxes[0]);
  {
    // A browser's screen draws the balloon's page over its topmost frame.
    winsim::testing::MirrorServer mirror(WINSIM_TOOL);
    const auto [status, text] = mirror.Fetch("GET", mirror.path() + "screen");
    ASSERT_EQ(status, 200) << text;
    // Named: a loop over a part of a temporary does not keep the temporary.
    const nlohmann::json screen = nlohmann::json::parse(text);
    nlohmann::json page, frame;
    for (const auto& window : screen["windows"]) {
      if (window["window"] == progress->page.window) page = window;
      if (window["window"] == progress->boxes[0]["window"]) frame = window;
    }
    ASSERT_TRUE(page.is_object() && frame.is_object()) << text;
    EXPECT_EQ(page["parent"], frame["window"]) << text;
    EXPECT_GT(page["layer"], frame["layer"]) << text;
  }
  // The click is answered once its handling ends, which waits for the question's answer.
  auto closing = std::async(std::launch::async, [&] { ClickIn(progress->page, ".close-btn"); });

  const auto question = WaitForScreenWith(Installer(), "#no", 2, Ended(run));  // the balloon and its question
  ASSERT_TRUE(question.has_value()) << LogText();
  for (const auto& box : question->boxes) EXPECT_TRUE(Inside(box, area));
  ClickIn(question->page, "#no");
  closing.get();

  const auto interrupted = WaitForScreenWith(Installer(), "#finish", 1, Ended(run));
  ASSERT_TRUE(interrupted.has_value()) << LogText();
  inTheCorner(interrupted->boxes[0]);
  ClickIn(interrupted->page, "#finish");
  EXPECT_EQ(run.get(), 420) << LogText();
}

// The download server refuses a module: the install ends on the balloon's
// error state (ERROR DETAILS and TRY AGAIN, no FINISH, the error text); its
// details show the module's error, and FINISH there ends the run with the
// download's failure code. What was installed before the refusal stays.
struct RefusedModuleCase {
  const char* name;
  const char* refused;  // the demo service's "--fail" value
  const char* detail;   // the row of the error details that shows
  bool mainInstalled;
};

std::ostream& operator<<(std::ostream& out, const RefusedModuleCase& c) {
  return out << c.name;
}

class RefusedModuleTest : public UserWalkTest, public ::testing::WithParamInterface<RefusedModuleCase> {};

TEST_P(RefusedModuleTest, TheInstallEndsOnTheErrorBalloonAndReturnsTheDownloadFailure) {
  const RefusedModuleCase& c = GetParam();
  DemoService service(root(), {"--fail", c.refused});
  ASSERT_TRUE(service.ready());
  auto run = Start();
  const EndsTheRun ends;
  const auto welcome = WaitForWindowWith(Installer(), "#Next", Ended(run));
  ASSERT_TRUE(welcome.has_value()) << LogText();
  ClickIn(*welcome, "#Next");
  // The checker's balloon is the run's last; a worker's may come before it
  // and goes when the checker's comes.
  ASSERT_TRUE(WaitForLogged("ThreadChecker finished", Ended(run))) << LogText();
  bool detailsShown = false;
  for (int attempt = 0; attempt < 3 && !detailsShown; ++attempt) {
    const auto balloon = WaitForWindowWith(Installer(), "#error-details", Ended(run));
    ASSERT_TRUE(balloon.has_value()) << LogText();
    try {
      EXPECT_TRUE(CanActIn(*balloon, "#try-again"));
      EXPECT_FALSE(CanActIn(*balloon, "#finish"));
      EXPECT_NE(DumpOf(*balloon).dump().find("Installation Error."), std::string::npos);
      ClickIn(*balloon, "#error-details");
      detailsShown = true;
    } catch (const winsim::ui::AutomationError&) {
      // That balloon went for the next one meanwhile.
    }
  }
  ASSERT_TRUE(detailsShown) << LogText();
  const auto details = WaitForWindowWith(Installer(), "#next", Ended(run));
  ASSERT_TRUE(details.has_value()) << LogText();
  EXPECT_TRUE(CanActIn(*details, c.detail));
  ClickIn(*details, "#next");
  EXPECT_EQ(run.get(), 6) << LogText();
  EXPECT_NE(LogText().find("return 6 (DownloadModuleFail)"), std::string::npos);
  EXPECT_EQ(Installed(tavr::Main), c.mainInstalled);
  EXPECT_FALSE(Installed(tavr::Edit));
}

INSTANTIATE_TEST_SUITE_P(Rows, RefusedModuleTest,
                         ::testing::Values(RefusedModuleCase{"EditRefused", "edit=404", "#edit", true},
                                           RefusedModuleCase{"MainRefused", "main=404", "#main", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Right after NEXT the first balloon says what goes on, before the work
// reports a phase, and offers no FINISH while the work runs: the main
// module's download holds half way here.
TEST_F(UserWalkTest, TheFirstBalloonSaysWhatGoesOnAndOffersNoFinishWhileTheWorkRuns) {
  DemoService service(root(), {"--fail", "main=stall"});
  ASSERT_TRUE(service.ready());
  auto run = Start();
  const EndsTheRun ends;
  const auto welcome = WaitForWindowWith(Installer(), "#Next", Ended(run));
  ASSERT_TRUE(welcome.has_value()) << LogText();
  ClickIn(*welcome, "#Next");
  const auto balloon = WaitForWindowWith(Installer(), "#progress-text", Ended(run));
  ASSERT_TRUE(balloon.has_value()) << LogText();
  EXPECT_NE(TextIn(*balloon, "progress-text").value_or(""), "") << LogText();
  EXPECT_FALSE(CanActIn(*balloon, "#finish"));
  ASSERT_TRUE(WaitForLogged("Downloading module main", Ended(run))) << LogText();
  EXPECT_FALSE(CanActIn(*balloon, "#finish")) << "while the download runs";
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
                           winsim::testing::Browser::kPatience);
  };
  // A user scrolls the element into sight and clicks its middle, on the page as it is shown then (one
  // that reloads as its window changes is looked at again).
  const auto click = [&](const std::string& selector) {
    ASSERT_TRUE(browser.ClickOn(
        "(() => { const e = " + element(selector) + "; e.scrollIntoView({block: 'center'}); return e; })()",
        winsim::testing::Browser::kPatience))
        << selector;
  };

  ASSERT_TRUE(shows("#browse-button")) << "the welcome page";
  click("#advanced_options");
  ASSERT_TRUE(shows("#options-tree")) << "the custom setup";
  // The pages fit their frames without scroll bars; the language list is
  // drawn closed, so the footer stays inside the frame; a Japanese name is
  // drawn in glyphs, not in the boxes of a font that lacks them.
  EXPECT_TRUE(
      browser.Evaluate("[" + outer + ", " + page +
                       "].every((f) => f.contentWindow.innerWidth === "
                       "f.contentDocument.documentElement.clientWidth && f.contentWindow.innerHeight === "
                       "f.contentDocument.documentElement.clientHeight)") == true);
  EXPECT_LE(browser.Evaluate(element("#language-select") + ".getBoundingClientRect().height").get<double>(),
            40);
  EXPECT_LE(browser.Evaluate(element("#next") + ".getBoundingClientRect().bottom").get<double>(),
            browser.Evaluate(page + ".contentWindow.innerHeight").get<double>());
  EXPECT_TRUE(browser.Evaluate(
                  "(() => { const option = " + element("#language-select > :nth-child(8)") +
                  "; const canvas = option.ownerDocument.createElement('canvas'); "
                  "const pen = canvas.getContext('2d'); const style = getComputedStyle(option); "
                  "pen.font = style.fontSize + ' ' + style.fontFamily; "
                  "const glyph = (text) => { pen.clearRect(0, 0, 300, 150); pen.fillText(text, 10, 50); "
                  "return pen.getImageData(0, 0, 300, 150).data.join(); }; "
                  "return option.textContent === '日本語' && glyph('日') !== glyph('本'); })()") == true);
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
                              winsim::testing::Browser::kPatience));
  click("#proxy-settings");
  ASSERT_TRUE(shows("#ip-adress")) << "the proxy page\n" << LogText();
  // The machine has no proxy settings to take: the popup that says so
  // informs under the product's name and reports no critical error. The
  // click returns once the popup it opens has closed.
  const auto proxy = WaitForWindowWith(Installer(), "#get-proxy-settings", Ended(run));
  ASSERT_TRUE(proxy.has_value()) << LogText();
  auto asked = std::async(std::launch::async, [&proxy] { ClickIn(*proxy, "#get-proxy-settings"); });
  const auto popup = WaitForWindowWith(Installer(), ".popup-buttons .close-btn", Ended(run));
  ASSERT_TRUE(popup.has_value()) << LogText();
  const std::string told = DumpOf(*popup).dump();
  EXPECT_NE(told.find("Failed to get proxy settings."), std::string::npos) << told;
  EXPECT_NE(told.find(R"("tag":"h2","text":"Quorvel 20")"), std::string::npos) << told;
  EXPECT_EQ(told.find(R"("text":"Critical error")"), std::string::npos) << told;
  ClickIn(*popup, ".popup-buttons .close-btn");
  asked.get();
  click("#back");
  ASSERT_TRUE(shows("#options-tree")) << "back in the custom setup";
  click("#next");
  ASSERT_TRUE(shows("#browse-button")) << "the welcome page again";
  // The browser's own request for the site's icon is none of the screen's, and the page of a window that
  // closed before its page was asked for (the popup, closed at once) is no longer the screen's.
  std::vector<std::string> failed = browser.FailedRequests();
  std::erase_if(failed, [&browser](const std::string& request) {
    if (request.find("/favicon.ico ") != std::string::npos) return true;
    std::smatch page;
    static const std::regex kPageOfAWindow(R"(/w/\d+/(0x[0-9a-fA-F]+)/page\?r=\d+ 404$)");
    return std::regex_search(request, page, kPageOfAWindow) &&
           browser.Evaluate("!document.querySelector('.window[data-window=\"" + page[1].str() + "\"]')") ==
               true;
  });
  EXPECT_TRUE(failed.empty()) << ::testing::PrintToString(failed);

  EXPECT_TRUE(TakeSteps(Installer(), LeavingTheWelcomePage(), Ended(run)));
  EXPECT_EQ(run.get(), 420) << LogText();
}

// Programs and Features starts the removal while the editor runs and the
// installed configuration is another one: the user is asked to close the
// applications before the installation manager is shown.
TEST_F(UserWalkTest, TheRunningEditorOfAnotherConfigurationIsClosedBeforeTheManager) {
  SetSetting("/network/isolated", "true");
  winsim::trust::AddRoots(*winsim::hostfile::Read(SIGNING_ROOT));
  ASSERT_NO_FATAL_FAILURE(InstallMain());
  const auto other = SignedConfiguration(
      [](nlohmann::ordered_json& d) { d["applicationSettings"]["immutable"]["configId"] = "another"; });
  nlohmann::ordered_json installed;
  installed["applicationSettings"]["immutable"] = other["applicationSettings"]["immutable"];
  WriteFile(L"C:\\ProgramData\\Quorvel 20\\Installation\\app-config.json", installed.dump());
  std::wstring editor = L"\"C:\\Program Files\\Quorvel 20\\quorvel.exe\"";
  PROCESS_INFORMATION info{};
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  ASSERT_TRUE(
      CreateProcessW(nullptr, editor.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);

  const std::vector<UserStep> leaving = {
      {"#atomatically-close", nullptr}, {"#no", "#no"}, {"#finish", "#finish"}};
  EXPECT_EQ(RunAsUser(L"\"" + Installer() + L"\" /uninstall", Installer(), leaving), 0) << LogText();
  EXPECT_TRUE(Installed(tavr::Main));
}

// The machine of an interactive install over earlier editions: 2021 and 2018
// installed and running beside the maker's viewer, which shares their
// company folder and runtime; a program of 2021's name outside its folders
// and software keys of a like name, which are not the editions'.
struct EarlierEditionsCase {
  const char* name;
  bool keep2018;  // the user clears 2018's box
  // The run is killed as its removal comes to 2021's Start-menu group (its
  // modules gone); the user then starts the installer again and leaves its
  // maintenance page, or a silent install runs.
  bool killed;
  bool silentRerun = false;
};

std::ostream& operator<<(std::ostream& out, const EarlierEditionsCase& c) {
  return out << c.name;
}

class EarlierEditionsWalkTest : public UserWalkTest,
                                public ::testing::WithParamInterface<EarlierEditionsCase> {
 protected:
  bool Exists(const std::wstring& path) const { return std::filesystem::exists(Host(path)); }
  bool KeyExists(HKEY root, const wchar_t* path, REGSAM view) const {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  // The analytics documents the run delivered to the service, as a run that
  // logs at the Debug level keeps them beside its log.
  nlohmann::json Delivered() const {
    for (const auto& entry :
         std::filesystem::directory_iterator(Host(L"C:\\ProgramData\\Quorvel 20\\Installation\\logs")))
      if (entry.path().string().ends_with("_stat.json"))
        return nlohmann::json::parse(ReadHostFile(entry.path()), nullptr, false);
    return nullptr;
  }
};

TEST_P(EarlierEditionsWalkTest, TheEditionsLeftCheckedGoWholeAndNothingElse) {
  using RemovalTool::EditionId;
  const EarlierEditionsCase& c = GetParam();
  DemoService service(root());
  ASSERT_TRUE(service.ready());
  // The programs the fixture leaves running keep no pipe of the test's open.
  const std::string fixture =
      "\"" + winsim::ToUtf8(machine().WindowsPath(FIXTURE_PROGRAM)) + "\" 2021 2018 --foreign --running";
  ASSERT_EQ(std::system((std::string(WINSIM_TOOL) + " run '" + fixture + "' > /dev/null").c_str()), 0);
  const wchar_t* const beta = L"SOFTWARE\\Quorvel 2021 Beta";
  for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY})
    RemovalTool::testing::ImportReg(L"[HKEY_LOCAL_MACHINE\\" + std::wstring(beta) +
                                        L"]\r\n\"v\"=\"keep\"\r\n\r\n" + L"[HKEY_CURRENT_USER\\" + beta +
                                        L"]\r\n\"v\"=\"keep\"\r\n\r\n",
                                    view);
  winsim::process::SimulatedProcess outside;
  outside.imagePath = L"C:\\Tools\\Quorvel 2021\\quorvel.exe";
  const HANDLE outsideProcess = winsim::process::StartSimulatedProcess(outside);
  ASSERT_NE(outsideProcess, nullptr);
  ASSERT_EQ(RemovalTool::testing::EditionPlacesMissing(EditionId::Q2018), std::vector<std::string>{});
  // The removed editions in the order they go, each with its modules as installed.
  std::vector<std::pair<EditionId, RemovalTool::InstalledModuleMap>> removed;
  for (const EditionId id : {EditionId::Q2018, EditionId::Q2021})
    if (id != EditionId::Q2018 || !c.keep2018) removed.emplace_back(id, RemovalTool::GetInstalledModules(id));
  const std::wstring group =
      winsim::winpath::Normalize(RemovalTool::CommonProgramsFolder(RemovalTool::Edition(EditionId::Q2021)));
  if (c.killed)
    SetSetting("/traps/endAtFolder",
               nlohmann::json::array({{{"folder", winsim::ToUtf8(group)},
                                       {"program", winsim::ToUtf8(winsim::winpath::FileName(Installer()))}}})
                   .dump());

  auto run = Start();
  const EndsTheRun ends;
  const auto welcome = WaitForWindowWith(Installer(), "#Next", Ended(run));
  ASSERT_TRUE(welcome.has_value()) << LogText();
  ClickIn(*welcome, "#Next");
  const auto page = WaitForWindowWith(Installer(), "#product-7:checked", Ended(run));
  ASSERT_TRUE(page.has_value()) << LogText();
  EXPECT_TRUE(CanActIn(*page, "#product-10:checked"));
  EXPECT_FALSE(CanActIn(*page, ".product-check:not(#product-7):not(#product-10)"));
  if (c.keep2018) ClickIn(*page, "#product-7");
  EXPECT_EQ(CanActIn(*page, "#product-7:checked"), !c.keep2018);
  ClickIn(*page, "#next-btn");
  if (c.killed) {
    run.wait();
    ASSERT_TRUE(RemovalTool::GetInstalledModules(EditionId::Q2021).empty());
    ASSERT_TRUE(Exists(group)) << "killed before the clean-up";
    if (c.silentRerun) {
      // A silent install finishes the removal before it installs.
      EXPECT_EQ(WinsimRun(L"\"" + Installer() + L"\" /quiet"), 0) << LogText();
    } else {
      // The next start finishes the removal before its maintenance page shows.
      const std::vector<UserStep> leaving = {{"#remove", nullptr}, {"#yes", "#yes"}, {"#finish", "#finish"}};
      EXPECT_EQ(RunAsUser(L"\"" + Installer() + L"\"", Installer(), leaving), 0) << LogText();
    }
  } else {
    ASSERT_EQ(run.get(), 0) << LogText();
  }

  // Nothing of a removed edition is left, and none of its programs runs.
  const auto processes = winsim::process::ListProcesses();
  for (const auto& [id, modules] : removed) {
    const RemovalTool::EditionData& edition = RemovalTool::Edition(id);
    EXPECT_EQ(RemovalTool::testing::EditionPlacesLeft(id), std::vector<std::string>{})
        << winsim::ToUtf8(edition.productName);
    for (const auto& process : processes)
      for (const std::wstring& folder :
           {RemovalTool::ProgramFilesFolder(edition), RemovalTool::NativeProgramFilesFolder(edition)})
        EXPECT_NE(process.imagePath.rfind(folder, 0), 0u) << winsim::ToUtf8(process.imagePath);
  }
  if (c.keep2018) {
    EXPECT_EQ(RemovalTool::testing::EditionPlacesMissing(EditionId::Q2018), std::vector<std::string>{});
    EXPECT_TRUE(std::any_of(processes.begin(), processes.end(), [](const auto& process) {
      return process.imagePath.find(L"\\Quorvel 2018\\") != std::wstring::npos;
    })) << "2018's programs run on";
  }
  // What is not the editions' stays: the program outside their folders, the
  // keys of a like name, the company folder and the viewer, whose runtime
  // registration is intact enough for it to uninstall.
  EXPECT_EQ(WaitForSingleObject(outsideProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(outsideProcess);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, beta, KEY_WOW64_64KEY));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, beta, KEY_WOW64_32KEY));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, beta, 0));
  EXPECT_TRUE(Exists(RemovalTool::CompanyAppDataFolder(RemovalTool::Edition(EditionId::Q2021))));
  const std::wstring runtime = L"C:\\Program Files (x86)\\Common Files\\Velmora Shared\\velmora-runtime.dll";
  EXPECT_TRUE(Exists(runtime));
  const std::wstring viewer =
      RemovalTool::testing::PackageProductCode(RemovalTool::testing::ForeignPackagePath());
  EXPECT_EQ(RemovalTool::testing::Run(L"C:\\Windows\\System32\\msiexec.exe /x " + viewer + L" /qn"), 0u);
  EXPECT_EQ(Exists(runtime), c.keep2018) << "2018's main module is its last client";
  if (c.killed) return;

  // Each module went by msiexec from the system folder, highest id first,
  // and was reported with its edition; the last edition's upgrade record says
  // it was uninstalled.
  std::vector<std::string> expected, uninstalled, reported;
  for (const auto& [id, modules] : removed)
    for (auto module = modules.rbegin(); module != modules.rend(); ++module)
      expected.push_back(winsim::ToUtf8(RemovalTool::Edition(id).productName) + " " +
                         winsim::ToUtf8(module->second.name) + " " +
                         winsim::ToUtf8(module->second.productCode));
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  for (const auto& start : winsim::process::ListStarts()) {
    const std::wstring& line = start.process.commandLine;
    const std::size_t code = line.find(L" /uninstall ");
    if (code == std::wstring::npos) continue;
    EXPECT_EQ(line.rfind(L"\"" + std::wstring(system) + L"\\msiexec.exe\" ", 0), 0u) << winsim::ToUtf8(line);
    uninstalled.push_back(winsim::ToUtf8(line.substr(code + 12, 38)));
  }
  const nlohmann::json documents = Delivered();
  ASSERT_TRUE(documents.is_array() && !documents.empty()) << LogText();
  const nlohmann::json& event = documents.back()["setup"]["event"];
  for (const auto& item : event.value("uninstall", nlohmann::json::array()))
    reported.push_back(item.value("product", "") + " " + item.value("name", "") + " " +
                       item.value("productCode", ""));
  EXPECT_EQ(reported, expected);
  ASSERT_EQ(uninstalled.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(expected[i].ends_with(uninstalled[i]));
  EXPECT_EQ(event["upgrade"]["product"], "Quorvel 2021");
  EXPECT_EQ(event["upgrade"]["status"], "uninstall");
  EXPECT_EQ(event["upgrade"]["prev-installationId"], "{ID-Quorvel 2021}");
}

INSTANTIATE_TEST_SUITE_P(Rows, EarlierEditionsWalkTest,
                         ::testing::Values(EarlierEditionsCase{"BothChecked", false, false},
                                           EarlierEditionsCase{"Edition2018Cleared", true, false},
                                           EarlierEditionsCase{"KilledInTheCleanUp", false, true},
                                           EarlierEditionsCase{"KilledAndFinishedSilently", false, true,
                                                               true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace installer_test
