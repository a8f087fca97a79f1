// A process that runs the controller over fixture views: a main frame and
// pages that print what reaches them, one line each. The test starts it on a
// machine through `winsim run`:
//   controller_host SCENARIO [installer switches...]
// Scenarios: "show:PAGE,PAGE" shows the pages in turn on the GUI thread;
// "workers" switches pages from several threads while the detection restarts;
// "tray" goes to the notification area and back; "language:ID" switches the
// language; "first" lets the controller choose the first page by the command
// line and prints its answer and the run's state; "module:NAME,NAME" asks for
// each module in turn, "update:MODE" for an update and "install:CHECK" (0 or
// 1) for the installation, each printing the run's state after.
// "/apps-running" makes the detection find running applications without
// looking. The pages come from the folder named by the product key's "Use
// filesystem resources storage".
#include <atomic>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include <winsim/module.h>
#include <winsim/testing/posted_messages.h>
#include <winsim/text.h>
#include <winsim/user.h>

#include "commandline/CommandLine.h"
#include "controller/ViewHolderImpl.h"
#include "options/OptionsImpl.h"
#include "pages/BaseCompositeView.h"
#include "pages/FrameView.h"
#include "pages/IMainFarme.h"
#include "pages/WindowPresenter.h"
#include "telemetry/StatImpl.h"
#include "tray/TrayView.h"

namespace TrelisInstaller {

class IFixturePageView {
 public:
  virtual ~IFixturePageView() = default;
};
class FixturePagePresenter : public WindowPresenter<IFixturePageView> {};

namespace {

std::mutex printMutex;

void Print(const std::string& line) {
  const std::lock_guard lock(printMutex);
  std::cout << line << std::endl;
}

class FixturePage : public FrameView<FixturePagePresenter>, public IFixturePageView {
 public:
  FixturePage(const std::wstring& pagePath, GuiFramework::ViewContext context)
      : FrameView(pagePath, context) {
    Print("create " + winsim::ToUtf8(pagePath));
  }
};

class FixtureMainFrame : public BaseCompositeView, public IMainFarme {
 public:
  using BaseCompositeView::BaseCompositeView;

  void ShowView(boost::shared_ptr<GuiFramework::HtmlFrameView> view) override {
    Print("show " + winsim::ToUtf8(view->GetPagePath()));
    BaseCompositeView::ShowView(view);
  }

  void EnableCloseButton(bool) override {}
  void SetVisible(bool visible) override { ShowWindow(GetHwnd(), visible ? SW_SHOW : SW_HIDE); }
  void ShowBalloon(Balloon_t type) override { Print(std::string("balloon ") + BalloonName(type)); }
  void CloseBalloon() override {}
  HWND GetBalloonWindow() override { return nullptr; }
  boost::shared_ptr<IBalloonView> GetBalloonView() override { return nullptr; }
  bool IsBalloonShown() override { return false; }
  bool IsClosing() override { return closing_; }
  void SetBalloonError(std::wstring) override {}
  HWND GetWindow() override { return GetHwnd(); }
  void Close() override {
    Print("close");
    closing_ = true;
  }
  void Minimize(bool) override {}
  void ShowLogo() override {}
  void HideLogo() override {}
  void SetTopTextRole(std::wstring role) override { Print("role " + winsim::ToUtf8(role)); }
  void SetCurrentModeLabel(const ModeLabelInfo&) override {}
  void PauseActive(bool) override {}
  void Stop() override {}
  void SetOverlay(bool) override {}
  void SetAutoUpdater(boost::shared_ptr<AutoUpdater>) override {}
  bool InvokeRequired() override { return BaseCompositeView::InvokeRequired(); }
  void BeginInvoke(boost::function<void()> function) override {
    BaseCompositeView::BeginInvoke(std::move(function));
  }

 private:
  bool closing_ = false;
};

ViewTable FixtureViews() {
  ViewTable table;
  table.mainFrame = [](const std::wstring& page, const GuiFramework::ViewContext& context) {
    return boost::shared_ptr<GuiFramework::HtmlCompositeView>(new FixtureMainFrame(page, context));
  };
  table.tray = [](const GuiFramework::ViewContext& context, WORD icon) {
    auto tray = boost::shared_ptr<GuiFramework::TrayView>(new GuiFramework::TrayView(context));
    tray->IconId = icon;
    return tray;
  };
  table.pages = {
      {"close-applications.htm", L"close-application", &MakePage<FixturePage>},
      {"custom-setup.htm", L"custom-setup", &MakePage<FixturePage>},
      {"interrupted.htm", L"", &MakePage<FixturePage>},
      {"popup-silent.htm", L"download-and-install", &MakePage<FixturePage>},
      {"proxy.htm", L"proxy-settings", nullptr},
      {"removing.htm", L"", &MakePage<FixturePage>},
      {"splash.htm", L"", &MakePage<FixturePage>},
      {"uninstall-welcome.htm", L"installation-manager", &MakePage<FixturePage>},
      {"welcome.htm", L"", &MakePage<FixturePage>},
  };
  return table;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  boost::split(parts, text, boost::is_any_of(","));
  return parts;
}

// Pages switched from four threads, while the GUI thread runs the switches
// and two more threads restart the detection and read its answer.
void RunWorkers(ViewHolderImpl& controller, HWND window) {
  const std::vector<std::string> pages = {"custom-setup.htm", "removing.htm", "popup-silent.htm",
                                          "proxy.htm"};
  const UINT done = RegisterWindowMessageW(L"ControllerHost workers done");
  std::atomic<int> running{6};
  const auto finish = [&] {
    if (--running == 0) PostMessageW(window, done, 0, 0);
  };
  std::vector<std::thread> threads;
  for (int worker = 0; worker < 4; ++worker)
    threads.emplace_back([&, worker] {
      for (int round = 0; round < 25; ++round)
        controller.ShowView(pages[(worker + round) % pages.size()], true);
      finish();
    });
  threads.emplace_back([&] {
    for (int round = 0; round < 50; ++round) controller.StartFeatureDetection();
    finish();
  });
  threads.emplace_back([&] {
    for (int round = 0; round < 50; ++round) controller.AreAppsRunning();
    finish();
  });
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0 && message.message != done) DispatchMessageW(&message);
  for (auto& thread : threads) thread.join();
}

// The analytics mode, the options' extra mode, the window and the tray icon.
void PrintRunState(ViewHolderImpl& controller, HWND window) {
  StatImpl& analytics = StatImpl::Instance();
  Print("mode " + std::to_string(analytics.GetInstallerMode()) + " extra " +
        std::to_string(static_cast<int>(Options::OptionsImpl::Instance().GetExtraMode())) + " visible " +
        (IsWindowVisible(window) ? "1" : "0") + " icon " + (controller.GetTrayView()->IconShown ? "1" : "0"));
}

// The request scenarios; false for another scenario.
bool RunRequest(ViewHolderImpl& controller, const std::string& scenario) {
  const size_t colon = scenario.find(':');
  if (colon == std::string::npos) return false;
  const std::string request = scenario.substr(0, colon), value = scenario.substr(colon + 1);
  if (request == "module") {
    for (const std::string& name : Split(value)) controller.InstallModule(winsim::FromUtf8(name));
  } else if (request == "update") {
    controller.Update(static_cast<unsigned>(std::stoul(value)));
    const auto runApp = Options::OptionsImpl::Instance().GetRunAppAfterUpdate();
    Print(std::string("run-app ") + (runApp ? (*runApp ? "1" : "0") : "unset"));
  } else if (request == "install") {
    controller.DoInstall(value == "1");
  } else {
    return false;
  }
  return true;
}

void Run(const std::string& scenario) {
  ViewHolderImpl::SetViewTable(FixtureViews());
  ViewHolderImpl* controller = ViewHolderImpl::Instance();
  if (CommandLine::Instance().HasParam(L"/apps-running")) controller->SetAppDetection([] { return true; });
  if (scenario == "first") {
    controller->SetFirstPageChoice([controller] {
      const bool shown = controller->DefaultShow();
      Print(std::string("first ") + (shown ? "true" : "false"));
      return shown;
    });
  } else {
    controller->SetFirstPageChoice([] { return false; });
  }
  controller->HInstance(GetModuleHandleW(nullptr));
  controller->Init();
  const HWND window = controller->GetMainFrame()->GetWindow();
  if (scenario.rfind("show:", 0) == 0) {
    for (const std::string& page : Split(scenario.substr(5))) {
      controller->ShowView(page, true);
      winsim::testing::RunPostedMessages(window);
    }
  } else if (scenario == "workers") {
    RunWorkers(*controller, window);
  } else if (scenario == "tray") {
    const auto state = [&](const char* step) {
      Print(std::string(step) + " visible " + (IsWindowVisible(window) ? "1" : "0") + " icon " +
            (controller->GetTrayView()->IconShown ? "1" : "0"));
    };
    controller->GoToTray();
    state("to-tray");
    controller->RestoreFromTray();
    state("restored");
    controller->RemoveTrayIcon();
    state("removed");
  } else if (scenario.rfind("language:", 0) == 0) {
    controller->SetLanguage(std::stoul(scenario.substr(9)));
    Print("language " + winsim::ToUtf8(controller->GetLanguage()));
  }
  const bool request = RunRequest(*controller, scenario);
  winsim::testing::RunPostedMessages(window);
  if (request || scenario == "first") PrintRunState(*controller, window);
  Print("current " + controller->GetCurrentPage());
  Print("previous " + controller->GetPreviousPage());
  ViewHolderImpl::DestroyInstance();
}

}  // namespace
}  // namespace TrelisInstaller

int main(int argc, char** argv) {
  using namespace TrelisInstaller;
  Run(argc > 1 ? argv[1] : "");
  StatImpl::Instance().Release();
  if (Options::IsOptionsInitialised()) Options::OptionsImpl::Instance().Cleanup();
  return 0;
}
