// The popups on the installer's own pages: what each button answers, which
// answers are reported as a cancel, the main frame's overlay around every
// popup (also one closed from outside), the fatal error popup once per
// process, and the dialogs' sizes over their owner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include <winsim/html.h>
#include <winsim/text.h>
#include <winsim/ui_automation.h>
#include <winsim/user.h>

#include "PageTesting.h"
#include "SetupLogServer.h"
#include "options/OptionsImpl.h"
#include "pages/CommonErrorView.h"
#include "pages/DialogFitting.h"
#include "pages/FatalErrorPopup.h"
#include "pages/HtmlDialog.h"
#include "pages/IBalloonView.h"
#include "pages/IMainFarme.h"
#include "pages/MarkupText.h"
#include "pages/PopupHost.h"
#include "pages/Popups.h"
#include "telemetry/StatImpl.h"
#include "views/testing/ViewsTesting.h"

namespace TrelisInstaller {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using TrelisInstaller::testing::LoadShippedPages;
using TrelisInstaller::testing::WatchedStorage;

// Records what the popups do to the main frame, the overlay switches and the closes, and answers
// everything else with nothing.
class FakeMainFrame : public IMainFarme {
 public:
  void EnableCloseButton(bool) override {}
  void SetVisible(bool) override {}
  void ShowBalloon(Balloon_t) override {}
  void CloseBalloon() override {}
  HWND GetBalloonWindow() override { return nullptr; }
  boost::shared_ptr<IBalloonView> GetBalloonView() override { return balloon; }
  bool IsBalloonShown() override { return false; }
  bool IsClosing() override { return false; }
  void SetBalloonError(std::wstring) override {}
  HWND GetWindow() override { return nullptr; }
  void Close() override { ++closes; }
  void Minimize(bool) override {}
  void ShowLogo() override {}
  void HideLogo() override {}
  void SetTopTextRole(std::wstring) override {}
  void SetCurrentModeLabel(const ModeLabelInfo&) override {}
  void PauseActive(bool) override {}
  void Stop() override {}
  void SetOverlay(bool on) override { overlay.push_back(on); }
  void SetAutoUpdater(boost::shared_ptr<AutoUpdater>) override {}
  bool InvokeRequired() override { return false; }
  // Runs the function at once on the calling thread, so its effects are there when the call
  // returns and no message loop is needed.
  void BeginInvoke(boost::function<void()> function) override { function(); }

  // Holds every switch in order: one popup that opens and closes leaves true, false.
  std::vector<bool> overlay;
  int closes = 0;
  boost::shared_ptr<IBalloonView> balloon;
};

// Hands out whatever its fields hold. PopupsTest leaves the owner null, so the popups run without
// an owner window.
class FakePopupHost : public IPopupHost {
 public:
  GuiFramework::ViewContext GetViewContext() override { return context; }
  std::shared_ptr<IMainFarme> GetMainFrame() override { return mainFrame; }
  std::shared_ptr<GuiFramework::IView> GetMainFrameView() override { return owner; }

  GuiFramework::ViewContext context;
  std::shared_ptr<FakeMainFrame> mainFrame;
  std::shared_ptr<GuiFramework::IView> owner;
};

// The body's 800x560 equals the size of the larger owner rectangle in kFits, 900-100 by 660-100.
const char kOwner[] =
    R"(<html><head><style>body { min-width: 800px; min-height: 560px }</style></head><body></body></html>)";

class PopupsTest : public GuiFramework::testing::ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    pages = std::make_shared<WatchedStorage>();
    LoadShippedPages(pages->files);
    pages->files[L"ui/owner.htm"] = kOwner;
    // The storage is replaced before the context is copied into the host; a copy made earlier
    // would still point to the old storage, and ActOn would wait in vain for a load.
    context.storage = pages;
    host = std::make_shared<FakePopupHost>();
    host->context = context;
    host->mainFrame = std::make_shared<FakeMainFrame>();
    SetPopupHost(host);
    // The server is there before the statistics start, and the wait lets their start finish before
    // a test shows a popup.
    server_ = std::make_unique<analytics_test::SetupLogServer>();
    StatImpl::Instance().InitStatistics(1, L"");
    StatImpl::Instance().WaitForInit();
  }
  void TearDown() override {
    // The host goes first, so no popup can reach the fakes any more; the statistics are released
    // while their server still exists.
    SetPopupHost(nullptr);
    StatImpl::Instance().Release();
    Options::OptionsImpl::Instance().Cleanup();
    server_.reset();
    ViewTest::TearDown();
  }

  // A window of this process made since `known`, of the engine's view class.
  static HWND NewView(const std::set<HWND>& known) {
    // Finds the new window by difference, so the known set has to be taken before the popup opens.
    for (const auto& info : winsim::user::ListWindows())
      if (info.className == L"GuiFramework::HtmlView" && !known.count(info.window)) return info.window;
    return nullptr;
  }
  static std::set<HWND> Existing() {
    std::set<HWND> windows;
    for (const auto& info : winsim::user::ListWindows()) windows.insert(info.window);
    return windows;
  }

  // Once `page` is loaded, acts on its window from another thread while the
  // popup runs here.
  std::future<void> ActOn(const std::wstring& page, std::function<void(HWND)> act, size_t loads = 1) {
    // Taken on the calling thread before the task starts; inside the task, the popup might already
    // be among the windows and never count as new.
    const auto known = Existing();
    return std::async(std::launch::async, [this, page, act, known, loads] {
      // The assertions leave only this task. When the page is not loaded within the storage's time
      // limit, nothing acts on the popup.
      ASSERT_TRUE(pages->WaitFor(page, loads)) << winsim::ToUtf8(page);
      const HWND window = NewView(known);
      ASSERT_NE(window, nullptr);
      act(window);
    });
  }
  std::future<void> ClickOn(const std::wstring& page, const std::string& selector) {
    // The selector is copied into the function because the click happens later, on the other
    // thread.
    return ActOn(page, [selector](HWND window) { winsim::ui::Click(window, selector); });
  }

  // The event of the run's analytics document.
  nlohmann::json SentEvent() {
    StatImpl::Instance().Send(true);
    const auto posts = server_->Posts();
    // Anything but exactly one post gives a null value, which fails the callers' check for an
    // object.
    return posts.size() == 1 ? nlohmann::json::parse(posts[0])[0]["setup"]["event"] : nlohmann::json();
  }

  std::shared_ptr<WatchedStorage> pages;
  std::shared_ptr<FakePopupHost> host;
  std::unique_ptr<analytics_test::SetupLogServer> server_;
};

struct AnswerCase {
  const char* name;
  int (*show)();
  const wchar_t* page;
  const char* selector;
  int result;
  const char* cancel;  // the reason reported, or null
};

std::ostream& operator<<(std::ostream& out, const AnswerCase& c) {
  return out << c.name;
}

// A reported reason is the page's path, a slash and the button's selector. In the popups that ask
// whether to continue, #no is the cancel; in the exit popup it is #yes. Closing by #close reports
// nothing, and in the force-close popup it gives 2, the same answer as #BtnCancel.
const AnswerCase kAnswers[] = {
    {"InstallingYes", &ShowContinueInstallingPopup, L"ui/popup-continue-installing.htm", "#yes", 6, nullptr},
    {"InstallingNo", &ShowContinueInstallingPopup, L"ui/popup-continue-installing.htm", "#no", 7,
     "ui/popup-continue-installing.htm/#no"},
    {"InstallingClose", &ShowContinueInstallingPopup, L"ui/popup-continue-installing.htm", "#close", 8,
     nullptr},
    {"RemovingNo", &ShowContinueRemovingPopup, L"ui/popup-continue-removing.htm", "#no", 7,
     "ui/popup-continue-removing.htm/#no"},
    {"ModifyingYes", &ShowContinueModifyingPopup, L"ui/popup-continue-modifying.htm", "#yes", 6, nullptr},
    {"RepairingNo", &ShowContinueRepairingPopup, L"ui/popup-continue-repairing.htm", "#no", 7,
     "ui/popup-continue-repairing.htm/#no"},
    {"BackgroundNo", &ShowContinueInBackgroundPopup, L"ui/popup-continue-in-background.htm", "#no", 7,
     "ui/popup-continue-in-background.htm/#no"},
    {"ExitYes", &ShowExitSetupPopup, L"ui/popup-exit-setup.htm", "#yes", 6, "ui/popup-exit-setup.htm/#yes"},
    {"ExitNo", &ShowExitSetupPopup, L"ui/popup-exit-setup.htm", "#no", 7, nullptr},
    {"ExitClose", &ShowExitSetupPopup, L"ui/popup-exit-setup.htm", "#close", 8, nullptr},
    {"ForceClose", &ShowForceClosePopup, L"ui/popup-force-close.htm", "#BtnClose", 12, nullptr},
    {"ForceCancel", &ShowForceClosePopup, L"ui/popup-force-close.htm", "#BtnCancel", 2, nullptr},
    {"ForceCloseButton", &ShowForceClosePopup, L"ui/popup-force-close.htm", "#close", 2, nullptr},
};

class PopupAnswerTest : public PopupsTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(PopupAnswerTest, TheButtonGivesItsResultUnderTheOverlay) {
  const AnswerCase& c = GetParam();
  // The click has to be arranged first, because the call that shows the popup returns only after
  // the popup has closed.
  auto clicked = ClickOn(c.page, c.selector);
  EXPECT_EQ(c.show(), c.result);
  // Waits for the clicking thread and rethrows an exception that it ended with.
  clicked.get();
  EXPECT_THAT(host->mainFrame->overlay, ElementsAre(true, false));
  const nlohmann::json event = SentEvent();
  ASSERT_TRUE(event.is_object());
  if (c.cancel) {
    EXPECT_EQ(event["cancel"]["reason"], c.cancel);
  } else {
    EXPECT_FALSE(event.contains("cancel"));
  }
}

INSTANTIATE_TEST_SUITE_P(Popups, PopupAnswerTest, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PopupsTest, APopupClosedFromOutsideAnswersNothingAndLiftsTheOverlay) {
  auto closed = ActOn(L"ui/popup-exit-setup.htm", [](HWND window) { winsim::ui::Close(window); });
  // No button was pressed, so the answer is -1, distinct from the 8 that the popup's own #close
  // gives.
  EXPECT_EQ(ShowExitSetupPopup(), -1);
  closed.get();
  EXPECT_THAT(host->mainFrame->overlay, ElementsAre(true, false));
}

TEST_F(PopupsTest, WithoutAHostNothingIsShown) {
  // Only the registration is removed; the fixture still holds the fake, so its overlay record can
  // be read below.
  SetPopupHost(nullptr);
  EXPECT_EQ(ShowContinueInstallingPopup(), -1);
  EXPECT_TRUE(host->mainFrame->overlay.empty());
}

TEST_F(PopupsTest, TheCommonErrorShowsItsMarkupAndEscapedTextAndClosesByEitherButton) {
  struct Case {
    const char* button;
    std::wstring message;
    const char* shown;  // in the dumped document
    const char* notShown;
  };
  // The first message is markup, so its b tag must become an element and not show as text. The
  // second is escaped, so its i tag must show as text and not become an element. The doubled
  // backslash in the expected text is JSON's escape for a single one.
  const Case cases[] = {
      {"#close", L"<b>Installer file is damaged.</b>", R"("tag":"b","text":"Installer file is damaged.")",
       R"("text":"<b>)"},
      {".close-btn.wide", EscapeMarkup(L"C:\\a&b<i>"), R"("text":"C:\\a&b<i>")", R"("tag":"i")"},
  };
  // The storage counts loads over the whole test. The second popup uses the same page and must
  // wait for load 2; waiting for 1 would succeed at once, before the new window is there.
  size_t shown = 0;
  for (const Case& c : cases) {
    std::string document;
    // Starts as true, so the check below fails if the function never ran.
    bool minimizeShown = true;
    auto closed = ActOn(
        L"ui/popup-common-error.htm",
        [&](HWND window) {
          document = nlohmann::json::parse(winsim::ui::Dump(window)).dump();
          minimizeShown = winsim::ui::CanAct(window, "#minimize");
          winsim::ui::Click(window, c.button);
        },
        ++shown);
    ShowCommonErrorPopup(c.message, false, true);
    // The function writes to this round's locals from the other thread, so they may be read, or go
    // out of scope, only after this wait.
    closed.get();
    EXPECT_THAT(document, HasSubstr(c.shown)) << c.button;
    EXPECT_THAT(document, Not(HasSubstr(c.notShown))) << c.button;
    EXPECT_FALSE(minimizeShown) << "hidden on request";
  }
  // Two popups, each switching the overlay on and off, make four entries.
  EXPECT_EQ(host->mainFrame->overlay.size(), 4u);
}

// The popup appears once per process, so this test fails if anything in the same process has shown
// it before, a repeated run included.
TEST_F(PopupsTest, TheFatalErrorIsShownOnceAndEndsTheApplication) {
  auto closed = ActOn(L"ui/popup-common-error.htm", [](HWND window) {
    // The code is 2^32 + 404 = 4294967296 + 404 = 4294967700. Cut to 32 bits it would read 404, so
    // this proves that the full width is shown.
    EXPECT_THAT(winsim::ui::Dump(window), HasSubstr("Error code: 4294967700"));
    winsim::ui::Click(window, "#close");
  });
  EXPECT_EQ(ShowFatalErrorPopup("server said no", (1ull << 32) + 404), 0);
  closed.get();
  EXPECT_EQ(host->mainFrame->closes, 1) << "closing it closes the main frame";
  // The second call returns without a popup, so no thread is needed to close one, and neither the
  // closes nor the overlay change.
  EXPECT_EQ(ShowFatalErrorPopup("again", 16), -1);
  EXPECT_EQ(host->mainFrame->closes, 1);
  EXPECT_THAT(host->mainFrame->overlay, ElementsAre(true, false));
  const nlohmann::json event = SentEvent();
  // The description is still that of the first call; the refused second one does not replace it.
  EXPECT_EQ(event["installerError"]["description"], "server said no");
  EXPECT_EQ(event["installerError"]["exitCode"], 1620);
}

// A dialog over an owner window: the fitted sizes and places.
struct FitCase {
  const char* name;
  int bodyWidth, bodyHeight;  // the page's declared body size
  RECT owner;                 // the owner window's place; none when empty
  RECT expected;              // the dialog box
};

std::ostream& operator<<(std::ostream& out, const FitCase& c) {
  return out << c.name;
}

// First case: the width is the larger of 480 and the owner's 800, and the top is 100 + (560 - 220)
// / 2 = 270. Second: 900 is wider than 800 and stays, with the top at 100 + (560 - 300) / 2 = 230.
// Third: 480 exceeds the owner's 360, and 1555 + 480 = 2035 passes 1920, so the left edge moves to
// 1440; the centred top of 850 would end at 1070, past 1040, so it moves to 820.
const FitCase kFits[] = {
    // The owner (800x560 at 100,100) is wider: its width, from its left edge, centred vertically.
    {"NarrowBodySpansTheOwner", 480, 220, {100, 100, 900, 660}, {100, 270, 900, 490}},
    {"WideBodyKeepsItsWidth", 900, 300, {100, 100, 900, 660}, {100, 230, 1000, 530}},
    // A balloon in the corner of the work area (1920x1040): moved in from its right and bottom edges.
    {"AtTheCornerStaysInTheWorkArea", 480, 220, {1555, 885, 1915, 1035}, {1440, 820, 1920, 1040}},
    {"NoOwnerOnlySizes", 480, 220, {}, {0, 0, 480, 220}},
};

class DialogFitTest : public PopupsTest, public ::testing::WithParamInterface<FitCase> {};

// A view that only measures: shown as a dialog, it fits itself, notes its place and closes again,
// so no second thread is needed.
class FitView : public ICommonErrorView, public BaseHtmlView {
 public:
  FitView(const std::wstring& page, GuiFramework::ViewContext context) : BaseHtmlView(page, "Fit", context) {}
  void SubscribeOnClose(boost::function<void()>) override {}
  void Close() override {}
  void SetMessage(const std::wstring&) override {}
  void SetTitle(const std::wstring&) override {}
  void OnDialogShown() override {
    // The place has to be read after the fitting and before the close, while the window still
    // exists. The close names HtmlView because this class's own Close does nothing and would leave
    // the dialog open.
    FitToOwner(*this);
    GetWindowRect(GetDialogWindow(), &box);
    GuiFramework::HtmlView::Close();
  }
  // Stays all zero if the dialog is never shown, which fails every case.
  RECT box{};
};

TEST_P(DialogFitTest, TheDialogSpansItsOwner) {
  const FitCase& c = GetParam();
  // The page is written anew for each case with its body size, into the storage that the context
  // already uses.
  pages->files[L"ui/fit.htm"] = "<html><head><style>body { min-width: " + std::to_string(c.bodyWidth) +
                                "px; min-height: " + std::to_string(c.bodyHeight) +
                                "px }</style></head><body></body></html>";
  std::shared_ptr<GuiFramework::HtmlView> owner;
  // An empty rectangle has equal edges, so that case runs without an owner.
  const bool owned = c.owner.right > c.owner.left;
  if (owned) {
    owner = std::make_shared<GuiFramework::HtmlView>(L"ui/owner.htm", context);
    // A RECT holds edges but SetWindowPos takes a width and a height, hence the differences: 900 -
    // 100 = 800. SWP_NOZORDER makes it ignore the null window argument.
    SetWindowPos(owner->GetHwnd(), nullptr, c.owner.left, c.owner.top, c.owner.right - c.owner.left,
                 c.owner.bottom - c.owner.top, SWP_NOZORDER);
    owner->InitializeComplete();
  }
  auto view = std::make_shared<FitView>(L"ui/fit.htm", context);
  GuiFramework::HtmlDialog<ICommonErrorView, CommonErrorPresenterBase> dialog(owner, view.get(), view);
  // Returns after OnDialogShown has closed the view, so the box is filled in by then.
  dialog.Show();
  const RECT& box = view->box;
  if (owned) {
    EXPECT_EQ(box, c.expected);
  } else {
    // Without an owner the position is left open and only the size is compared; the expected
    // rectangle starts at 0, so its right and bottom are the width and height.
    EXPECT_EQ(box.right - box.left, c.expected.right);
    EXPECT_EQ(box.bottom - box.top, c.expected.bottom);
  }
}

INSTANTIATE_TEST_SUITE_P(Fitting, DialogFitTest, ::testing::ValuesIn(kFits),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace TrelisInstaller
