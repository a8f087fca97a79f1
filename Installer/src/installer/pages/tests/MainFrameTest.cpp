// The main frame on the installer's pages: its close button by the page shown
// and the kind of run, stopping the work, the balloons above the taskbar and
// their text, the tray icon's click and the interrupted page's FINISH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>

#include <boost/make_shared.hpp>
#include <nlohmann/json.hpp>

#include <winsim/html.h>
#include <winsim/process.h>
#include <winsim/resource.h>
#include <winsim/testing/processes.h>
#include <winsim/text.h>
#include <winsim/ui_automation.h>
#include <winsim/user.h>
#include <winsim/winpath.h>

#include "PageTesting.h"
#include "SetupLogServer.h"
#include "autoupdate/AutoUpdater.h"
#include "install/MsiInstaller.h"
#include "options/OptionsImpl.h"
#include "pages/BalloonView.h"
#include "pages/InstallerTrayView.h"
#include "pages/InterruptedView.h"
#include "pages/MainFrame.h"
#include "pages/PopupHost.h"
#include "telemetry/StatImpl.h"
#include "version/RunOutcome.h"
#include "views/testing/ViewsTesting.h"

namespace TrelisInstaller {
namespace {

using Options::ExtraMode_t;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using TrelisInstaller::testing::LoadShippedPages;
using TrelisInstaller::testing::WatchedStorage;

// Drives a real MainFrame over the shipped pages, with its surroundings replaced by recorders.
// This host answers which page is current and notes page, tray and retry requests, while
// FakeInstallView notes the pause, resume and stop calls in order. Questions and most balloons are
// modal, so a test first calls ActOn, whose thread waits for the popup's page and clicks in it,
// and only then triggers the popup on its own thread. The label tests need no frame and run the
// text function against a table.
class FakeMainFrameHost : public IMainFrameHost, public IPopupHost {
 public:
  std::wstring GetCurrentPage() override { return page; }
  void ShowView(const std::wstring& name, bool) override { shown.push_back(name); }
  std::shared_ptr<InstallerTrayView> GetTrayView() override { return tray; }
  void ShowTrayBalloon(const std::wstring& text) override { trayBalloons.push_back(text); }
  void RemoveTrayIcon() override { ++trayRemoved; }
  bool HasFailedWork() override { return failed; }
  void ContinueInBackground(bool) override { ++continued; }
  void RetryInstall() override { ++retried; }

  GuiFramework::ViewContext GetViewContext() override { return context; }
  std::shared_ptr<IMainFarme> GetMainFrame() override { return frame; }
  std::shared_ptr<GuiFramework::IView> GetMainFrameView() override { return frame; }

  std::wstring page = L"welcome.htm";
  std::vector<std::wstring> shown;
  std::shared_ptr<InstallerTrayView> tray;
  std::vector<std::wstring> trayBalloons;
  int trayRemoved = 0;
  bool failed = false;
  int continued = 0;
  int retried = 0;
  // The host owns the frame that was itself built with this host, which is why TearDown resets the
  // frame explicitly before letting go of the host.
  GuiFramework::ViewContext context;
  std::shared_ptr<MainFrame> frame;
};

// Records the calls that affect running work, in order and as plain text; pause and resume share
// one method and are told apart by its argument. Labels, balloons and window requests are dropped.
class FakeInstallView : public IInstallView {
 public:
  void SetCurrentModeLabel(const ModeLabelInfo&) override {}
  void StopAll() override { calls.push_back("StopAll"); }
  void ShowBalloon(Balloon_t) override {}
  void PauseActive(bool pause) override { calls.push_back(pause ? "pause" : "resume"); }
  void CloseMainWindow() override {}
  void OnRety() override {}
  std::vector<std::string> calls;
};

class MainFrameTest : public GuiFramework::testing::ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    // Unlike the base fixture's storage, this one can be waited on until a given page has been
    // read, which is how ActOn knows that a popup has come up.
    pages = std::make_shared<WatchedStorage>();
    LoadShippedPages(pages->files);
    context.storage = pages;
    context.localizer = std::make_shared<GuiFramework::testing::FakeLocalizer>();
    host = std::make_shared<FakeMainFrameHost>();
    // This copies the context, so the storage and localizer must be in place by now; a later
    // change to the fixture's context would not reach the host or the popups built from it.
    host->context = context;
    host->frame = GuiFramework::MakeView<MainFrame>(L"ui/main.htm", context, host);
    host->frame->InitializeComplete();
    host->frame->SetInstallView(install);
    SetPopupHost(host);
    // The outcome outlives a single test, so it is reopened here; otherwise a row that expects no
    // outcome could see the cancel of an earlier row.
    ReopenRunOutcome();
  }
  // Child processes end first and the popup host is withdrawn before the frame and host it points
  // to are released. The options are a process-wide singleton, so the extra mode or install folder
  // set by one test must be cleared for the next.
  void TearDown() override {
    winsim::testing::EndOtherProcesses();
    SetPopupHost(nullptr);
    host->frame.reset();
    host.reset();
    Options::OptionsImpl::Instance().Cleanup();
    ViewTest::TearDown();
  }

  // Takes a snapshot of the windows open now, so that a popup can later be recognised as the one
  // not in it.
  static std::set<HWND> Existing() {
    std::set<HWND> windows;
    for (const auto& info : winsim::user::ListWindows()) windows.insert(info.window);
    return windows;
  }
  // Once `page` is loaded, acts on its new window from another thread.
  std::future<void> ActOn(const std::wstring& page, std::function<void(HWND)> act) {
    // The snapshot is taken on the calling thread, before the new thread starts and before the
    // caller triggers the popup. Taken inside the thread, it could already contain the popup,
    // which would then be skipped as known.
    const auto known = Existing();
    return std::async(std::launch::async, [this, page, act, known] {
      ASSERT_TRUE(pages->WaitFor(page)) << winsim::ToUtf8(page);
      HWND window = nullptr;
      // The class name picks the HTML window itself rather than the box around it; a test that
      // needs the box asks for the parent. If several new windows match, the last one listed is
      // used.
      for (const auto& info : winsim::user::ListWindows())
        if (info.className == L"GuiFramework::HtmlView" && !known.count(info.window)) window = info.window;
      ASSERT_NE(window, nullptr);
      act(window);
    });
  }

  std::shared_ptr<WatchedStorage> pages;
  std::shared_ptr<FakeMainFrameHost> host;
  boost::shared_ptr<FakeInstallView> install = boost::make_shared<FakeInstallView>();
};

struct CloseCase {
  const char* name;
  const wchar_t* page;
  ExtraMode_t mode;
  const wchar_t* popup;  // null: none
  // The selector of the button to click in the popup; read only when a popup is expected.
  const char* answer;
  std::vector<std::string> work;  // what the install view was asked, in order
  bool interrupted;               // "interrupted.htm" shown
  bool closed;
  bool cancelled = false;  // the run's outcome is settled as cancelled (420)
};

// Lets a failing row be reported by its name instead of as raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const CloseCase& c) {
  return out << c.name;
}

// Rows with a popup begin with pause and resume, because the work rests while the question is open
// and goes on before the answer is acted on. The continue questions stop on "#no", the exit
// question on "#yes". In FirstInstallNoStops the calls are pause, resume, StopAll, then the
// interrupted page appears and the window stays open. Stopping an install or update settles the
// outcome as cancelled; stopping a removal, a modification or the uninstall welcome page leaves it
// unsettled.
const CloseCase kCloses[] = {
    {"InterruptedClosesAtOnce",
     L"interrupted.htm",
     ExtraMode_t::Install,
     nullptr,
     nullptr,
     {"StopAll"},
     false,
     true},
    {"RepairFinishedPausesThenCloses",
     L"repairing-finished.htm",
     ExtraMode_t::Repair,
     nullptr,
     nullptr,
     {"pause", "StopAll"},
     false,
     true},
    {"ErrorDetailsCloses",
     L"error-details.html",
     ExtraMode_t::ErrorDetails,
     nullptr,
     nullptr,
     {"pause", "StopAll"},
     false,
     true},
    {"FirstInstallNoStops",
     L"welcome.htm",
     ExtraMode_t::Plain,
     L"ui/popup-continue-installing.htm",
     "#no",
     {"pause", "resume", "StopAll"},
     true,
     false,
     true},
    {"FirstInstallYesGoesOn",
     L"welcome.htm",
     ExtraMode_t::Plain,
     L"ui/popup-continue-installing.htm",
     "#yes",
     {"pause", "resume"},
     false,
     false},
    {"FirstInstallCloseGoesOn",
     L"welcome.htm",
     ExtraMode_t::Plain,
     L"ui/popup-continue-installing.htm",
     "#close",
     {"pause", "resume"},
     false,
     false},
    {"UninstallWelcomeExitYesStops",
     L"uninstall-welcome.htm",
     ExtraMode_t::Plain,
     L"ui/popup-exit-setup.htm",
     "#yes",
     {"pause", "resume", "StopAll"},
     true,
     false},
    {"UninstallWelcomeExitNoStays",
     L"uninstall-welcome.htm",
     ExtraMode_t::Plain,
     L"ui/popup-exit-setup.htm",
     "#no",
     {"pause", "resume"},
     false,
     false},
    {"BackgroundInstallNoStops",
     L"popup-silent.htm",
     ExtraMode_t::Install,
     L"ui/popup-continue-in-background.htm",
     "#no",
     {"pause", "resume", "StopAll"},
     true,
     false,
     true},
    {"RemovalNoStops",
     L"removing.htm",
     ExtraMode_t::Removal,
     L"ui/popup-continue-removing.htm",
     "#no",
     {"pause", "resume", "StopAll"},
     true,
     false},
    {"RepairYesGoesOn",
     L"repairing.htm",
     ExtraMode_t::Repair,
     L"ui/popup-continue-repairing.htm",
     "#yes",
     {"pause", "resume"},
     false,
     false},
    {"ModifyNoStops",
     L"modifing.htm",
     ExtraMode_t::Modify,
     L"ui/popup-continue-modifying.htm",
     "#no",
     {"pause", "resume", "StopAll"},
     true,
     false},
    {"UpdateAsksToContinueInstalling",
     L"welcome.htm",
     ExtraMode_t::Update,
     L"ui/popup-continue-installing.htm",
     "#no",
     {"pause", "resume", "StopAll"},
     true,
     false,
     true},
};

class CloseButtonTest : public MainFrameTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseButtonTest, AsksByPageAndRunThenStopsOrGoesOn) {
  const CloseCase& c = GetParam();
  host->page = c.page;
  Options::OptionsImpl::Instance().SetExtraMode(c.mode);
  std::future<void> answered;
  // Must be started before the click on "#close" below, since that click does not return until the
  // question has been answered.
  if (c.popup) answered = ActOn(c.popup, [&](HWND popup) { winsim::ui::Click(popup, c.answer); });
  host->frame->SetVisible(true);
  winsim::ui::Click(host->frame->GetHwnd(), "#close");
  if (c.popup) answered.get();
  EXPECT_THAT(install->calls, ElementsAreArray(c.work));
  EXPECT_EQ(host->shown,
            c.interrupted ? std::vector<std::wstring>{L"interrupted.htm"} : std::vector<std::wstring>{});
  EXPECT_EQ(host->frame->IsClosing(), c.closed);
  EXPECT_EQ(SettledRunOutcome(), c.cancelled ? std::optional(InstallerExitCode::Cancel) : std::nullopt);
  if (c.interrupted) {
    // The local variable hides the fixture's member of the same name, hence the explicit this.
    const std::string log = this->log->Text();
    EXPECT_LT(log.find("Stopping ..."), log.find("Stopping IInstallView ...")) << log;
  }
}

// The row names become part of the test names, so they may hold only letters and digits and must
// be unique.
INSTANTIATE_TEST_SUITE_P(Rows, CloseButtonTest, ::testing::ValuesIn(kCloses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainFrameTest, PauseAndStopReachTheAutoUpdaterBeforeTheInstallation) {
  const auto updater = boost::make_shared<AutoUpdater>(AutoUpdaterHost{});
  const auto installer = std::make_shared<MsiInstaller>(nullptr);
  // The frame is never handed the installer itself; the pending cancel checked below can reach it
  // only through the updater.
  updater->SetInstaller(installer);
  host->frame->SetAutoUpdater(updater);
  host->frame->PauseActive(true);
  host->frame->PauseActive(false);
  host->frame->Stop();
  EXPECT_TRUE(updater->IsStopped());
  EXPECT_TRUE(installer->IsCancelPending());
  EXPECT_THAT(install->calls, ElementsAre("pause", "resume", "StopAll"));
  const std::string log = this->log->Text();
  EXPECT_LT(log.find("PauseActive 1"), log.find("PauseActive 0")) << log;
  EXPECT_LT(log.find("Stopping AutoUpdater ..."), log.find("Stopping IInstallView ...")) << log;
}

TEST_F(MainFrameTest, TheOverlayMarksEveryPageBody) {
  class Page : public GuiFramework::HtmlFrameView {
   public:
    using HtmlFrameView::HtmlFrameView;
  };
  // Two views of the same file give two separate page bodies inside the one frame.
  auto first = boost::make_shared<Page>(L"interrupted.htm", context);
  auto second = boost::make_shared<Page>(L"interrupted.htm", context);
  host->frame->AddView(1, first);
  host->frame->AddView(1, second);
  host->frame->SetOverlay(true);
  // Parsing and dumping again removes the optional white space, so the search text can be written
  // in compact form.
  const std::string on = nlohmann::json::parse(winsim::ui::Dump(host->frame->GetHwnd())).dump();
  size_t marked = 0;
  for (size_t at = on.find(R"("overlay":"true")"); at != std::string::npos;
       at = on.find(R"("overlay":"true")", at + 1))
    ++marked;
  // One mark for each added page; a further one, say on the frame's own document, would fail the
  // test as well.
  EXPECT_EQ(marked, 2u);
  host->frame->SetOverlay(false);
  EXPECT_EQ(winsim::ui::Dump(host->frame->GetHwnd()).find("overlay\": \"true"), std::string::npos);
}

TEST_F(MainFrameTest, TheWindowCarriesTheCloseButtonStateAndLogo) {
  const HWND window = host->frame->GetHwnd();
  EXPECT_FALSE(IsWindowVisible(window)) << "hidden until a page shows";
  host->frame->SetVisible(true);
  host->frame->EnableCloseButton(false);
  EXPECT_FALSE(winsim::ui::CanAct(window, "#close"));
  host->frame->EnableCloseButton(true);
  EXPECT_TRUE(winsim::ui::CanAct(window, "#close"));
  host->frame->HideLogo();
  // The logo is hidden by the mere presence of an attribute with an empty value, so the check
  // after ShowLogo looks for the attribute's name and not for a value.
  EXPECT_THAT(nlohmann::json::parse(winsim::ui::Dump(window)).dump(), HasSubstr(R"("no-logo":"")"));
  host->frame->ShowLogo();
  EXPECT_EQ(nlohmann::json::parse(winsim::ui::Dump(window)).dump().find("no-logo"), std::string::npos);
}

TEST_F(MainFrameTest, TheWindowHasTheModulesIconInTwoSizes) {
  const HWND window = host->frame->GetHwnd();
  const LRESULT small = SendMessageW(window, WM_GETICON, ICON_SMALL, 0);
  const LRESULT big = SendMessageW(window, WM_GETICON, ICON_BIG, 0);
  EXPECT_NE(small, 0);
  EXPECT_NE(big, 0);
  EXPECT_NE(small, big);
  // A shared load returns the same handle for the same resource and size, which is what allows the
  // icons to be compared by handle. Shared icons must not be destroyed by the caller.
  EXPECT_EQ(big, reinterpret_cast<LRESULT>(
                     LoadImageW(nullptr, MAKEINTRESOURCEW(501), IMAGE_ICON, 32, 32, LR_SHARED)));
}

// Labels of the workers' records.
struct LabelCase {
  const char* name;
  ModeLabelInfo info;
  ExtraMode_t mode;
  const wchar_t* text;
  // The kind the label function must report through its output argument, also when the text is
  // empty.
  int kind;
};

std::ostream& operator<<(std::ostream& out, const LabelCase& c) {
  return out << c.name;
}

// The first number of a record selects the message, the second is the download percentage and the
// third the install percentage: {5, 0, 60, ...} gives "Installing Edit and related modules:  60%
// complete". The trailing string names the module for records 7 and 10. Both update modes change
// "Installing" to "Installing update". A preparing record for a module other than main keeps kind
// 2 but has no text, while an unknown record has kind 0 and no text.
const LabelCase kLabels[] = {
    {"DownloadMain", {1, 45, 0, 0, 0, L""}, ExtraMode_t::Plain, L"Downloading Main module:  45% complete", 1},
    {"DownloadOcr", {3, 7, 0, 0, 0, L""}, ExtraMode_t::Plain, L"Downloading OCR module.  7% complete", 1},
    {"InstallEdit",
     {5, 0, 60, 0, 0, L""},
     ExtraMode_t::Plain,
     L"Installing Edit and related modules:  60% complete",
     3},
    {"InstallUpdateMain",
     {4, 0, 10, 0, 0, L""},
     ExtraMode_t::AutoUpdate,
     L"Installing update Main module:  10% complete",
     3},
    {"InstallUpdateOcr",
     {6, 0, 99, 0, 0, L""},
     ExtraMode_t::Update,
     L"Installing update OCR module.  99% complete",
     3},
    {"InstalledMain", {7, 0, 0, 0, 0, L"main"}, ExtraMode_t::Plain, L"Main module is installed.", 4},
    {"PreparingMain",
     {10, 0, 0, 0, 0, L"main"},
     ExtraMode_t::Plain,
     L"Preparing for the Main module installation.",
     2},
    {"PreparingOther", {10, 0, 0, 0, 0, L"edit"}, ExtraMode_t::Plain, L"", 2},
    {"Uninstalling", {11, 0, 0, 0, 0, L""}, ExtraMode_t::Plain, L"Uninstalling previous versions ...", 0},
    {"Unknown", {12, 0, 0, 0, 0, L""}, ExtraMode_t::Plain, L"", 0},
};

// LabelOf is static and depends only on the record and the extra mode, so the lighter machine
// fixture is enough. The mode has to be cleaned up after each row.
class BalloonLabelTest : public winsim::testing::MachineTest,
                         public ::testing::WithParamInterface<LabelCase> {
 protected:
  void TearDown() override {
    Options::OptionsImpl::Instance().Cleanup();
    MachineTest::TearDown();
  }
};

TEST_P(BalloonLabelTest, TextAndKind) {
  const LabelCase& c = GetParam();
  Options::OptionsImpl::Instance().SetExtraMode(c.mode);
  // No row expects -1, so a path that forgets to set the kind fails.
  int kind = -1;
  EXPECT_EQ(BalloonView::LabelOf(c.info, kind), c.text);
  EXPECT_EQ(kind, c.kind);
}

INSTANTIATE_TEST_SUITE_P(Labels, BalloonLabelTest, ::testing::ValuesIn(kLabels),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainFrameTest, TheBalloonKeepsItsTextByKindAndAnErrorUntilTryAgain) {
  BalloonView balloon(L"ui/popup-silent.htm", Balloon_t::Progress, context, *host->frame, host);
  // Writes the kept label into the page and then reads the element back, so the checks see what a
  // user would, not an internal field.
  const auto text = [&] {
    balloon.UpdateProgressText();
    const auto found = balloon.select("#progress-text");
    return found.text();
  };
  // An install label (kind 3) is kept over the download label (kind 1) that follows, because
  // downloads of later modules run alongside. Record 7 (kind 4) ends that hold, so the same
  // download record is then accepted and shows 30%.
  balloon.SetCurrentModeLabel({5, 0, 20, 0, 0, L""});
  EXPECT_EQ(text(), L"Installing Edit and related modules:  20% complete");
  balloon.SetCurrentModeLabel({2, 30, 0, 0, 0, L""});
  EXPECT_EQ(text(), L"Installing Edit and related modules:  20% complete")
      << "a download does not replace it";
  balloon.SetCurrentModeLabel({7, 0, 0, 0, 0, L""});
  balloon.SetCurrentModeLabel({2, 30, 0, 0, 0, L""});
  EXPECT_EQ(text(), L"Downloading Edit and related modules:  30% complete")
      << "after an installed module it does";
  // From here on labels are ignored: the 50% download that follows leaves both the error text and
  // the page's error state alone.
  balloon.SetError(L"Installation Error.");
  balloon.SetCurrentModeLabel({1, 50, 0, 0, 0, L""});
  EXPECT_EQ(text(), L"Installation Error.") << "the error stays";
  EXPECT_EQ(balloon.select("body").get_attr("view-state"), L"error");
}

TEST_F(MainFrameTest, AFailedBalloonSitsAboveTheTaskbarAndFinishEndsTheRun) {
  winsim::testing::StartDesktopShell();
  RECT balloon{};
  std::string document;
  // The page and the box's position are captured before the click, because FINISH closes the
  // balloon and destroys both windows.
  auto finished = ActOn(L"ui/popup-silent.htm", [&](HWND window) {
    document = nlohmann::json::parse(winsim::ui::Dump(window)).dump();
    GetWindowRect(GetParent(window), &balloon);
    winsim::ui::Click(window, "#finish");
  });
  host->frame->ShowBalloon(Balloon_t::Failed);
  // Waiting for the thread is also what makes it correct to read the document and rectangle it
  // wrote.
  finished.get();
  EXPECT_THAT(document, HasSubstr("Installation Error."));
  // The box ends at 1915 by 1035, five pixels in from the right edge at 1920 and five above the
  // taskbar's top at 1040.
  EXPECT_EQ(balloon.right, 1920 - 5);
  EXPECT_EQ(balloon.bottom, 1040 - 5);
  EXPECT_EQ(host->trayRemoved, 1);
  EXPECT_TRUE(host->frame->IsClosing());
  EXPECT_FALSE(host->frame->GetBalloonView()) << "released once the balloon closed";
  EXPECT_THAT(log->Text(), HasSubstr("ShowBalloon type:Failed src:ui/popup-silent.htm"));
  EXPECT_EQ(log->Text().find("RescanPlugins"), std::string::npos) << "not after an error";
}

// Without an error, FINISH has the application reload its plug-ins first.
TEST_F(MainFrameTest, FinishOnAnAutoUpdateBalloonRescansThePlugins) {
  auto finished =
      ActOn(L"ui/popup-auto-update.htm", [](HWND window) { winsim::ui::Click(window, "#finish"); });
  host->frame->ShowBalloon(Balloon_t::AutoUpdate);
  finished.get();
  // The rescan fails in this test, and the run must end all the same.
  EXPECT_TRUE(host->frame->IsClosing());
  EXPECT_EQ(host->trayRemoved, 1);
  EXPECT_THAT(log->Text(), HasSubstr("RescanPlugins failed")) << "no application runs to ask";
}

// While the work runs the progress balloon offers no FINISH; before the
// work's first phase it says what goes on. Its close button asks whether the
// work goes on, and the question goes with the balloon when that closes
// meanwhile: the click's handling ends, without a stop.
TEST_F(MainFrameTest, AProgressBalloonHasNoFinishAndItsQuestionGoesWithIt) {
  bool finish = true;
  std::string document;
  std::future<void> asked;
  auto shown = ActOn(L"ui/popup-silent.htm", [&](HWND window) {
    finish = winsim::ui::CanAct(window, "#finish");
    document = nlohmann::json::parse(winsim::ui::Dump(window)).dump();
    // Nested so that its snapshot already includes the balloon; the next new HTML window is then
    // the question. It has to be armed before the click below, which waits while the question is
    // open, and it closes the balloon from a third thread during that wait.
    asked = ActOn(L"ui/popup-continue-in-background.htm", [this](HWND) { host->frame->CloseBalloon(); });
    winsim::ui::Click(window, ".close-btn");
  });
  host->frame->ShowBalloon(Balloon_t::Progress);
  // This wait must come first: the other future is assigned on that thread, and before then it has
  // no state to wait for.
  shown.get();
  asked.get();
  EXPECT_FALSE(finish);
  EXPECT_THAT(document, HasSubstr("Quorvel is being installed in the background"));
  // The work is resumed even though nobody answered, and no stop follows.
  EXPECT_THAT(install->calls, ElementsAre("pause", "resume"));
  EXPECT_EQ(SettledRunOutcome(), std::nullopt);
  EXPECT_FALSE(host->frame->GetBalloonView());
}

TEST_F(MainFrameTest, ABalloonAskedForFromAWorkerShowsOnTheGuiThread) {
  auto closed =
      ActOn(L"ui/popup-interrupted.htm", [](HWND window) { winsim::ui::Click(window, "#minimize"); });
  std::thread worker([&] { host->frame->ShowBalloon(Balloon_t::Interrupted); });
  // The worker can be joined before any message is handled, so ShowBalloon only hands the request
  // over and does not wait for the balloon to close.
  worker.join();
  EXPECT_EQ(log->Text().find("ShowBalloon type:"), std::string::npos) << "not on the worker";
  MSG message{};
  // Dispatches messages on this thread until the balloon has been logged. GetMessageW returns 0 on
  // quit and -1 on an error, so the comparison with zero ends the loop in both cases.
  while (log->Text().find("ShowBalloon type:") == std::string::npos &&
         GetMessageW(&message, nullptr, 0, 0) > 0)
    DispatchMessageW(&message);
  // Waiting before the loop would hang, because the popup's page is loaded only while this thread
  // dispatches the request.
  closed.get();
  EXPECT_THAT(log->Text(), HasSubstr("ShowBalloon type:Interrupted src:ui/popup-interrupted.htm"));
}

TEST_F(MainFrameTest, GoingInTheBackgroundAndCompletingUseTheTray) {
  // Neither of these two kinds opens a modal popup, so no helper thread is needed and both calls
  // return by themselves. The first becomes a tray balloon; the second removes the icon and closes
  // the frame.
  host->frame->ShowBalloon(Balloon_t::GoInBackground);
  EXPECT_THAT(host->trayBalloons, ElementsAre(L"Quorvel is being installed in the background"));
  host->frame->ShowBalloon(Balloon_t::Completed);
  EXPECT_EQ(host->trayRemoved, 1);
  EXPECT_TRUE(host->frame->IsClosing());
}

TEST_F(MainFrameTest, ATrayLeftClickBringsBackTheWindowOrAProgressBalloon) {
  auto tray = std::make_shared<InstallerTrayView>(context);
  tray->RestoreMainWindow = true;
  tray->OnTrayNotify(WM_LBUTTONDOWN);
  EXPECT_TRUE(IsWindowVisible(host->frame->GetHwnd()));
  host->frame->SetVisible(false);
  tray->OnTrayNotify(WM_RBUTTONDOWN);
  EXPECT_FALSE(IsWindowVisible(host->frame->GetHwnd())) << "a right click does nothing";
  // Set by hand, since no icon was added in this test; LeaveTray has to clear it.
  tray->IconShown = true;
  tray->LeaveTray();
  EXPECT_FALSE(tray->IconShown);
  EXPECT_TRUE(IsWindowVisible(host->frame->GetHwnd())) << "leaving the tray shows the window";
  // Hidden again so that the next click starts from the same state, now with the flag that selects
  // a balloon instead of the window.
  host->frame->SetVisible(false);

  tray->RestoreMainWindow = false;
  // The progress balloon is modal too, so its "#minimize" click must be armed before the tray
  // click that opens it.
  auto closed = ActOn(L"ui/popup-silent.htm", [](HWND window) { winsim::ui::Click(window, "#minimize"); });
  tray->OnTrayNotify(WM_LBUTTONDOWN);
  closed.get();
  EXPECT_THAT(log->Text(), HasSubstr("ShowBalloon type:Progress src:ui/popup-silent.htm"));
}

TEST_F(MainFrameTest, FinishOnTheInterruptedPageEndsTheRun) {
  auto page = boost::make_shared<InterruptedView>(L"interrupted.htm", context);
  host->frame->AddView(1, page);
  // Showing a page also makes the frame visible, which starts out hidden.
  host->frame->ShowView(page);
  EXPECT_TRUE(IsWindowVisible(host->frame->GetHwnd()));
  EXPECT_EQ(page->GetName(), L"Interrupted");
  winsim::ui::Click(host->frame->GetHwnd(), "#finish");
  EXPECT_TRUE(host->frame->IsClosing());
  EXPECT_EQ(log->Text().find("Run application ..."), std::string::npos) << "the application was not running";
}

// The application this run stopped is started again as the desktop's user
// before the window closes.
TEST_F(MainFrameTest, FinishOnTheInterruptedPageStartsTheStoppedApplicationAgain) {
  const std::wstring application = L"C:\\Program Files\\Quorvel 20\\quorvel.exe";
  SetSetting("/isAdmin", "false");
  std::filesystem::create_directories(Host(application).parent_path());
  // Puts a real executable at the application's simulated path, so that starting it again can
  // succeed.
  std::filesystem::copy_file(TEST_CHILD, Host(application));
  // The shell stands for the desktop's user; its process id is kept to prove below that the
  // application was started under it and not under the installer.
  const DWORD shell = winsim::testing::StartDesktopShell();
  analytics_test::SetupLogServer server;
  StatImpl& analytics = StatImpl::Instance();
  analytics.InitStatistics(1, L"");
  // The statistics must be ready before the click, because the events checked at the end are
  // recorded while FINISH is handled.
  analytics.WaitForInit();
  auto& options = Options::OptionsImpl::Instance();
  // The restart needs both options: the folder says where the application lies, and the flag says
  // that it was running before.
  options.SetInstallFolder(L"C:\\Program Files\\Quorvel 20");
  options.SetAppWasRunning(true);
  auto page = boost::make_shared<InterruptedView>(L"interrupted.htm", context);
  host->frame->AddView(1, page);
  host->frame->ShowView(page);
  winsim::ui::Click(host->frame->GetHwnd(), "#finish");
  EXPECT_TRUE(host->frame->IsClosing());
  const std::string text = log->Text();
  EXPECT_LT(text.find("Run application ..."), text.find("SpawnAsUser success")) << text;
  std::vector<winsim::process::ProcessInfo> starts;
  // The list covers the starts of other programs too, so it is narrowed to the application's path;
  // exactly one start may remain.
  for (const auto& start : winsim::process::ListStarts())
    if (winsim::winpath::Equal(start.process.imagePath, application)) starts.push_back(start.process);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].parentPid, shell);
  // Sends the collected events now and shuts the statistics down before the server's posts are
  // read.
  analytics.Send(true);
  analytics.Release();
  const auto posts = server.Posts();
  ASSERT_EQ(posts.size(), 1u);
  const auto event = nlohmann::json::parse(posts[0])[0]["setup"]["event"];
  // The reason is made of the page's file name, a slash and the selector of the clicked button.
  EXPECT_EQ(event["cancel"]["reason"], "interrupted.htm/#finish");
  EXPECT_EQ(event["appOpen"]["status"], true);
}

}  // namespace
}  // namespace TrelisInstaller
