/*
 * Builds and drives a page controller for the tests of whole page flows. StartFlow fills a view
 * table, gives it to the ViewHolderImpl singleton and lets that create the main frame, whose host
 * passes page questions back to the same singleton. Views made through MakeTestedPage enter the
 * TestedPages map, where Select, Value and Visible find them again. StartFlow has to run before
 * Show, Pump and Window, which use the controller or the frame, and TearDown takes both down.
 */
#include "PageFlow.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include <boost/weak_ptr.hpp>

#include <winsim/html.h>
#include <winsim/machine.h>
#include <winsim/module.h>
#include <winsim/testing/posted_messages.h>
#include <winsim/ui_automation.h>
#include <winsim/user.h>

#include "controller/ViewHolderImpl.h"
#include "options/OptionsImpl.h"
#include "pages/FrameView.h"
#include "pages/MainFrame.h"
#include "pages/MainFrameHost.h"
#include "pages/PopupHost.h"
#include "pages/WindowPresenter.h"
#include "registry/RegistryWrapper.h"
#include "telemetry/StatImpl.h"
#include "version/InstallationRegistryKey.h"

namespace TrelisInstaller {

class IStandInView {
 public:
  virtual ~IStandInView() = default;
};
// A page view's name comes from its presenter's type name, as PageNameTest shows. An unnamed
// namespace would add its own part to that name, so this type stands outside it.
class StandInPresenter : public WindowPresenter<IStandInView> {};

namespace testing {

// The weak pointers keep no view alive. Entries outlast a test with expired pointers, until the
// page is made again and replaces them.
std::map<std::string, boost::weak_ptr<GuiFramework::HtmlFrameView>>& TestedPages() {
  static std::map<std::string, boost::weak_ptr<GuiFramework::HtmlFrameView>> pages;
  return pages;
}

HWND WaitForWindow(const std::string& id) {
  // Parsing the dump and writing it again gives JSON without blanks, so the id yes is found as
  // "id":"yes" however the dump was laid out.
  const std::string needle = "\"id\":\"" + id + "\"";
  const auto deadline = std::chrono::steady_clock::now() + winsim::ui::AutomationTimeout();
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : winsim::ui::Windows()) {
      if (!entry.hasDocument || entry.className != L"GuiFramework::HtmlView") continue;
      try {
        if (nlohmann::json::parse(winsim::ui::Dump(entry.window)).dump().find(needle) != std::string::npos)
          return entry.window;
      } catch (const winsim::ui::AutomationError&) {
        // The window went meanwhile.
      }
    }
    std::this_thread::yield();
  }
  return nullptr;
}

namespace {

class StandInPage : public FrameView<StandInPresenter>, public IStandInView {
 public:
  // The path handed in is ignored: whichever page it stands in for, the view loads the same file.
  StandInPage(const std::wstring&, GuiFramework::ViewContext context)
      : FrameView(L"interrupted.htm", context) {}
};

// The controller as the main frame and the popups see it.
class ControllerHost : public IMainFrameHost, public IPopupHost {
 public:
  std::wstring GetCurrentPage() override {
    return winsim::FromUtf8(ViewHolderImpl::Instance()->GetCurrentPage());
  }
  void ShowView(const std::wstring& name, bool show) override {
    ViewHolderImpl::Instance()->ShowView(winsim::ToUtf8(name), show);
  }
  std::shared_ptr<InstallerTrayView> GetTrayView() override { return nullptr; }
  void ShowTrayBalloon(const std::wstring&) override {}
  void RemoveTrayIcon() override {}
  bool HasFailedWork() override { return false; }
  void ContinueInBackground(bool) override {}
  void RetryInstall() override {}

  GuiFramework::ViewContext GetViewContext() override { return ViewHolderImpl::Instance()->GetViewContext(); }
  std::shared_ptr<IMainFarme> GetMainFrame() override {
    // Bridges boost and std ownership: the deleter holds the boost pointer and deletes nothing
    // itself, so the frame lives at least as long as the returned pointer. The answer is null once
    // the frame is gone. The member is weak because a strong one would make a cycle with the
    // frame.
    const auto kept = frame.lock();
    return kept ? std::shared_ptr<IMainFarme>(kept.get(), [kept](IMainFarme*) {}) : nullptr;
  }
  std::shared_ptr<GuiFramework::IView> GetMainFrameView() override {
    const auto kept = frame.lock();
    return kept ? std::shared_ptr<GuiFramework::IView>(kept.get(), [kept](GuiFramework::IView*) {}) : nullptr;
  }

  // The frame owns its host.
  boost::weak_ptr<MainFrame> frame;
};

// Only these names get into the view table. A page passed to StartFlow under another name is
// ignored, so a new page of the flow has to be added here.
constexpr const char* kFlowPages[] = {"close-applications.htm", "custom-setup.htm",
                                      "error-details.html",     "interrupted.htm",
                                      "modifing.htm",           "modyfing-finished.htm",
                                      "popup-silent.htm",       "proxy.htm",
                                      "removing-start.htm",     "removing.htm",
                                      "repairing-finished.htm", "repairing.htm",
                                      "uninstall-welcome.htm",  "welcome.htm"};

}  // namespace

void PageFlowTest::StartFlow(const std::vector<PageEntry>& pages) {
  SetSetting("/network/isolated", "true");
  log = std::make_unique<LogCapture>(Log::Level::Trace);
  RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, GetProductRegistryKey(),
                              L"Use filesystem resources storage",
                              winsim::Machine::Current().WindowsPath(RESOURCES_DIR));
  auto host = std::make_shared<ControllerHost>();
  ViewTable table;
  // Runs when the controller creates the main frame and fills both the fixture's pointer and the
  // host's; the lines after CreateMainFrame rely on the first.
  table.mainFrame = [this, host](const std::wstring& path, const GuiFramework::ViewContext& context) {
    frame = boost::shared_ptr<MainFrame>(new MainFrame(path, context, host));
    host->frame = frame;
    return boost::static_pointer_cast<GuiFramework::HtmlCompositeView>(frame);
  };
  for (const char* name : kFlowPages) {
    // Wrapping the name in std::string compares the text, not the addresses of two literals.
    const auto real = std::find_if(pages.begin(), pages.end(),
                                   [&](const PageEntry& entry) { return std::string(entry.name) == name; });
    table.pages.push_back(real != pages.end() ? *real : PageEntry{name, L"", &MakePage<StandInPage>});
  }
  // The controller needs the table before CreateMainFrame, which takes the frame's creator from
  // it.
  ViewHolderImpl::SetViewTable(std::move(table));
  ViewHolderImpl* controller = ViewHolderImpl::Instance();
  controller->InitViewHolder(GetModuleHandleW(nullptr));
  controller->CreateMainFrame();
  frame->InitializeComplete();
  frame->SetVisible(true);
  SetPopupHost(host);
}

void PageFlowTest::TearDown() {
  // The frame is null when no flow was started; then there is no popup host or controller to undo,
  // but the clean-up after this block still runs.
  if (frame) {
    SetPopupHost(nullptr);
    // The fixture's own reference goes first, so that it does not keep the frame alive beyond the
    // controller.
    frame.reset();
    ViewHolderImpl::DestroyInstance();
  }
  StatImpl::Instance().Release();
  Options::OptionsImpl::Instance().Cleanup();
  log.reset();
  MachineTest::TearDown();
}

void PageFlowTest::Show(const std::string& page, bool checkApps) {
  ViewHolderImpl::Instance()->ShowView(page, checkApps);
  Pump();
}

void PageFlowTest::Pump() {
  winsim::testing::RunPostedMessages(Window());
}

HWND PageFlowTest::Window() const {
  return frame->GetHwnd();
}

std::string PageFlowTest::Current() const {
  return ViewHolderImpl::Instance()->GetCurrentPage();
}

boost::shared_ptr<GuiFramework::HtmlFrameView> PageFlowTest::ViewOf(const std::string& page) const {
  // For an unknown name the index operator adds an empty weak pointer, so a page never made and a
  // view already gone both end in the exception.
  auto view = TestedPages()[page].lock();
  if (!view) throw std::logic_error("no view of " + page + " was made");
  return view;
}

cppQuery::element_set PageFlowTest::Select(const std::string& page, const char* selector) const {
  return ViewOf(page)->GetFrameElement().find(selector);
}

// A missing element or a failed read gives (none), text comes back as it is, the number 42 as 42,
// and a value of another type as an empty string.
std::wstring PageFlowTest::Value(const std::string& page, const char* selector) const {
  const auto found = Select(page, selector);
  html::Value value;
  if (found.empty() || html::GetValue(found[0], &value) != html::DOM_OK) return L"(none)";
  if (const auto* text = std::get_if<std::wstring>(&value.data)) return *text;
  if (const auto* number = std::get_if<int>(&value.data)) return std::to_wstring(*number);
  return L"";
}

// A missing element counts as not visible, so a false answer does not prove that the element
// exists.
bool PageFlowTest::Visible(const std::string& page, const char* selector) const {
  const auto found = Select(page, selector);
  BOOL visible = FALSE;
  return !found.empty() && html::IsElementVisible(found[0], &visible) == html::DOM_OK && visible;
}

}  // namespace testing
}  // namespace TrelisInstaller
