// The temporary copy's run of the download step: every outcome closes the
// main window once and settles the run's outcome; a failure is recorded with
// code 17 and, with the update window, shown as text before the window
// closes; the update window going away cancels the download and waits for
// its worker; the page itself runs the process's download step when it shows.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

#include <boost/make_shared.hpp>

#include <nlohmann/json.hpp>

#include <winsim/text.h>
#include <winsim/ui_automation.h>
#include <winsim/user.h>

#include "SetupLogServer.h"
#include "options/OptionsImpl.h"
#include "pages/IMainFarme.h"
#include "pages/PopupHost.h"
#include "pages/tests/ShippedPages.h"
#include "selfupdate/InstallerDownloadRun.h"
#include "selfupdate/UpdateInstallerView.h"
#include "telemetry/StatImpl.h"
#include "update/IUpdater.h"
#include "update/UpdateError.h"
#include "version/RunOutcome.h"
#include "views/HtmlCompositeView.h"
#include "views/testing/ViewsTesting.h"

namespace TrelisInstaller {
namespace {

constexpr wchar_t kErrorPopup[] = L"ui/popup-common-error.htm";

// An updater whose download step does what the test says.
class FakeUpdater : public IUpdater {
 public:
  bool IsNewVersionAvailable(bool) override { return true; }
  // A promise takes one value, so a second cancel on the same fake would throw.
  void CancelDownload() override { cancelled.set_value(); }
  InstallerExitCode UpdateInstaller_Prepare(std::wstring) override { return InstallerExitCode::Unknown; }
  InstallerExitCode UpdateInstaller_Downloading(std::wstring args) override {
    arguments.push_back(args);
    return download();
  }
  InstallerExitCode UpdateInstaller_Installing(std::wstring) override { return InstallerExitCode::Unknown; }

  std::function<InstallerExitCode()> download;
  std::vector<std::wstring> arguments;
  std::promise<void> cancelled;
};

// A main frame without a window that records how often it was closed. A test can wait on the
// promise for a close made by another thread, or read the counter for the total.
class FakeMainFrame : public IMainFarme {
 public:
  void EnableCloseButton(bool) override {}
  void SetVisible(bool) override {}
  void ShowBalloon(Balloon_t) override {}
  void CloseBalloon() override {}
  HWND GetBalloonWindow() override { return nullptr; }
  boost::shared_ptr<IBalloonView> GetBalloonView() override { return nullptr; }
  bool IsBalloonShown() override { return false; }
  bool IsClosing() override { return closing; }
  void SetBalloonError(std::wstring) override {}
  HWND GetWindow() override { return nullptr; }
  void Close() override {
    // Only the first close fulfils the promise, since a second set_value would throw; the counter
    // still goes up, so a surplus close shows in the tests.
    if (++closes == 1) closed.set_value();
  }
  void Minimize(bool) override {}
  void ShowLogo() override {}
  void HideLogo() override {}
  void SetTopTextRole(std::wstring) override {}
  void SetCurrentModeLabel(const ModeLabelInfo&) override {}
  void PauseActive(bool) override {}
  void Stop() override {}
  void SetOverlay(bool) override {}
  void SetAutoUpdater(boost::shared_ptr<AutoUpdater>) override {}
  bool InvokeRequired() override { return false; }
  // Runs the function at once on the calling thread, which fits InvokeRequired returning false and
  // spares the tests a message loop for the frame.
  void BeginInvoke(boost::function<void()> function) override { function(); }

  // Atomic because the test thread and the download worker can both touch the frame at the same
  // time.
  std::atomic<bool> closing{false};
  std::atomic<int> closes{0};
  std::promise<void> closed;
};

class FakeHost : public IPopupHost {
 public:
  GuiFramework::ViewContext GetViewContext() override { return context; }
  std::shared_ptr<IMainFarme> GetMainFrame() override { return mainFrame; }
  std::shared_ptr<GuiFramework::IView> GetMainFrameView() override { return nullptr; }

  GuiFramework::ViewContext context;
  std::shared_ptr<FakeMainFrame> mainFrame = std::make_shared<FakeMainFrame>();
};

// The build's pages; tells another thread about every page loaded.
class WatchedPages : public GuiFramework::testing::MemoryStorage {
 public:
  WatchedPages() { TrelisInstaller::testing::LoadShippedPages(files); }
  std::shared_ptr<GuiFramework::IStorageItem> Load(const std::wstring& path) override {
    {
      // The lock covers only the count, so the storage reads the page without holding up a thread
      // that asks for the counts.
      std::lock_guard lock(mutex_);
      ++loads_[path];
    }
    changed_.notify_all();
    return MemoryStorage::Load(path);
  }
  // False after 30 seconds without a load. A load made before the call counts too, because the
  // predicate looks at the total and not at the notification.
  bool WaitFor(const std::wstring& path) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return loads_[path] > 0; });
  }
  int Loads(const std::wstring& path) {
    std::lock_guard lock(mutex_);
    // The lookup adds a zero entry for a path not seen before, so even this query changes the map
    // and needs the lock.
    return loads_[path];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::wstring, int> loads_;
};

class InstallerDownloadRunTest : public GuiFramework::testing::ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    pages = std::make_shared<WatchedPages>();
    context.storage = pages;
    // The host gets its copy of the context after the storage is replaced; copied earlier, it
    // would still point to the old storage and popups would not load the watched pages.
    host->context = context;
    SetPopupHost(host);
    // The server stands before the statistics start, and TearDown drops it only after they are
    // released, so they have something to talk to for their whole life.
    server = std::make_unique<analytics_test::SetupLogServer>();
    StatImpl::Instance().InitStatistics(1, L"");
    StatImpl::Instance().WaitForInit();
  }
  void TearDown() override {
    SetPopupHost(nullptr);
    StatImpl::Instance().Release();
    Options::OptionsImpl::Instance().Cleanup();
    server.reset();
    ViewTest::TearDown();
  }

  // The installer error of the run's analytics document; null when none. The
  // update service, which shares the host, may have been asked too.
  nlohmann::json SentError() {
    // The statistics are sent first, so the posts searched below include the document of this run.
    StatImpl::Instance().Send(true);
    for (const std::string& post : server->Posts()) {
      // Parsing with exceptions switched off turns a post that is not JSON into a discarded value,
      // which is no array and is therefore skipped.
      const auto document = nlohmann::json::parse(post, nullptr, false);
      // The first post that is a non-empty array answers, with null when it carries no
      // installerError.
      if (document.is_array() && !document.empty())
        return document[0]["setup"]["event"].value("installerError", nlohmann::json());
    }
    return nlohmann::json();
  }

  std::shared_ptr<WatchedPages> pages;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::unique_ptr<analytics_test::SetupLogServer> server;
  FakeUpdater updater;
};

struct OutcomeCase {
  const char* name;
  std::function<InstallerExitCode()> download;
  const char* recorded;       // the installer error's description; null: none
  InstallerExitCode outcome;  // what the run comes to
};

// GoogleTest finds this function by its name and signature and shows the row's name in its
// messages instead of the raw bytes.
void PrintTo(const OutcomeCase& row, std::ostream* out) {
  *out << row.name;
}

class OutcomeTest : public InstallerDownloadRunTest, public ::testing::WithParamInterface<OutcomeCase> {};

// Calls the run directly on the test thread, so the outcome, the closes, the log and the
// statistics can be checked as soon as it returns. With the notice None no popup page may be
// loaded, whatever the row's step does.
TEST_P(OutcomeTest, TheWindowlessRunRecordsAFailureAndClosesTheWindowOnce) {
  const OutcomeCase& row = GetParam();
  updater.download = row.download;
  // Reopened before the run, so that the outcome read below is the one this row settles.
  ReopenRunOutcome();
  RunInstallerDownload(updater, DownloadFailureNotice::None, host->mainFrame.get());

  EXPECT_EQ(SettledRunOutcome(), std::optional<InstallerExitCode>(row.outcome));
  // One entry with an empty text: the step was called once and got no arguments.
  EXPECT_EQ(updater.arguments, std::vector<std::wstring>{L""});
  EXPECT_EQ(host->mainFrame->closes, 1);
  EXPECT_EQ(pages->Loads(kErrorPopup), 0);
  EXPECT_GT(log->Count("Save origin downloader params ..."), 0u);
  const nlohmann::json error = SentError();
  if (row.recorded) {
    EXPECT_EQ(error.value("description", ""), row.recorded) << error.dump();
    // The recorded code is 17 for each failing row, also for the one whose run comes to
    // ModuleUpToDate instead of UpdateInstallerFail.
    EXPECT_EQ(error.value("exitCode", 0), 17) << error.dump();
    EXPECT_EQ(log->Count(std::string("[RunInstallerDownload]: ") + row.recorded), 1u) << log->Text();
  } else {
    EXPECT_TRUE(error.is_null()) << error.dump();
  }
}

// The rows fix how a step's end maps to the run's outcome. DownloadInstallerSuccess becomes
// Success, while InstallerAlreadyLaunched passes unchanged and records no error. An UpdateError
// gives its description to the record and its code, if one was passed, to the outcome; another
// exception is recorded under a general text, so "disk on fire" does not appear there.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, OutcomeTest,
    ::testing::Values(
        OutcomeCase{"TheNewInstallerStarted", [] { return InstallerExitCode::DownloadInstallerSuccess; },
                    nullptr, InstallerExitCode::Success},
        OutcomeCase{"AnotherUpdateRuns", [] { return InstallerExitCode::InstallerAlreadyLaunched; }, nullptr,
                    InstallerExitCode::InstallerAlreadyLaunched},
        OutcomeCase{"AnUpdateError",
                    []() -> InstallerExitCode {
                      // Thrown without an exit code, which makes the run end with
                      // UpdateInstallerFail. Only the first text is expected in the record; the
                      // second is for the user.
                      throw UpdateError(L"Installer signature is invalid.", L"shown to the user");
                    },
                    "Installer signature is invalid.", InstallerExitCode::UpdateInstallerFail},
        OutcomeCase{"NothingNewerOnOffer",
                    []() -> InstallerExitCode {
                      throw UpdateError(L"Update warning. Installer is already up to date.",
                                        L"You have the latest version", InstallerExitCode::ModuleUpToDate);
                    },
                    "Update warning. Installer is already up to date.", InstallerExitCode::ModuleUpToDate},
        OutcomeCase{"AnyOtherFailure",
                    []() -> InstallerExitCode { throw std::runtime_error("disk on fire"); },
                    "Update installer error.", InstallerExitCode::UpdateInstallerFail}),
    [](const auto& info) { return std::string(info.param.name); });

// The popup holds up RunInstallerDownload on the test thread until it is closed, so a second
// thread has to find it, check it and click it away.
TEST_F(InstallerDownloadRunTest, TheUpdateWindowShowsTheFailureAsTextBeforeItCloses) {
  updater.download = []() -> InstallerExitCode {
    // The message holds tags, an ampersand and a backslash, which would be lost or changed if the
    // page took it as markup.
    throw UpdateError(L"Not Found", L"HTTP Error 404. <i>C:\\a&b</i>");
  };
  auto closedPopup = std::async(std::launch::async, [this] {
    EXPECT_TRUE(pages->WaitFor(kErrorPopup));
    HWND popup = nullptr;
    for (const auto& info : winsim::user::ListWindows())
      if (info.className == L"GuiFramework::HtmlView") popup = info.window;
    ASSERT_NE(popup, nullptr);
    // Parsing and dumping again gives compact JSON, so the search below does not depend on the
    // spacing of the original dump.
    const std::string document = nlohmann::json::parse(winsim::ui::Dump(popup)).dump();
    // The message has one backslash, but JSON escapes it, so the raw string looks for two.
    EXPECT_NE(document.find(R"("text":"HTTP Error 404. <i>C:\\a&b</i>")"), std::string::npos) << document;
    // The window waits for the user.
    EXPECT_EQ(host->mainFrame->closes, 0);
    winsim::ui::Click(popup, "#close");
  });
  RunInstallerDownload(updater, DownloadFailureNotice::Popup, host->mainFrame.get());
  // Waits for the helper thread, so its checks are finished before the final ones start.
  closedPopup.get();
  EXPECT_EQ(host->mainFrame->closes, 1);
  EXPECT_EQ(SentError().value("description", ""), "Not Found");
}

// Destroys the presenter in the middle of a download. The fake step ends only through the cancel,
// so the test shows that the destructor both asks for it and waits for the worker.
TEST_F(InstallerDownloadRunTest, TheUpdateWindowGoingCancelsTheDownloadAndWaitsForItsWorker) {
  std::promise<void> started;
  auto cancelled = updater.cancelled.get_future();
  updater.download = [&]() -> InstallerExitCode {
    started.set_value();
    // Without a cancel in 30 seconds the step reports success; the cancel line is then missing
    // from the log and the test fails instead of hanging.
    if (cancelled.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      return InstallerExitCode::DownloadInstallerSuccess;
    throw UpdateError(L"Download cancelled", L"Download cancelled");
  };
  auto presenter = std::make_unique<UpdateInstallerPresenter>(updater);
  presenter->UpdateInstaller();
  // Makes sure the download is under way, so the reset below meets a running worker and not one
  // that has yet to start.
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The main frame closes first, then its pages go.
  host->mainFrame->closing = true;
  // The destructor joins the worker, so the checks below need no waiting of their own.
  presenter.reset();

  EXPECT_EQ(log->Count("[RunInstallerDownload]: Download cancelled"), 1u) << log->Text();
  EXPECT_EQ(host->mainFrame->closes, 1);
  // The presenter asks for the popup notice, yet a frame that is already closing gets none; it is
  // still closed once.
  EXPECT_EQ(pages->Loads(kErrorPopup), 0);
  EXPECT_EQ(log->Count("did not end in time"), 0u);
}

// Builds the page with its default presenter, so the process's own updater runs and the fake one
// plays no part. The path goes from ShowView through OnShow to the worker, its popup and the close
// of the main frame.
TEST_F(InstallerDownloadRunTest, TheSplashPageRunsTheDownloadStepWhenItShows) {
  // Nothing newer is on offer to this machine: the step fails with the latest-version message.
  auto window = GuiFramework::MakeView<GuiFramework::HtmlCompositeView>(L"ui/main.htm", context);
  auto page = boost::make_shared<UpdateInstallerView>(L"splash.htm", context);
  EXPECT_EQ(page->GetName(), L"UpdateInstaller");
  window->AddView(1, page);
  std::set<HWND> known;
  // The windows already open are noted before the page shows, so that the helper thread can tell
  // the popup from another window of the same class.
  for (const auto& info : winsim::user::ListWindows()) known.insert(info.window);
  auto closedPopup = std::async(std::launch::async, [this, known] {
    ASSERT_TRUE(pages->WaitFor(kErrorPopup));
    HWND popup = nullptr;
    for (const auto& info : winsim::user::ListWindows())
      if (info.className == L"GuiFramework::HtmlView" && !known.count(info.window)) popup = info.window;
    ASSERT_NE(popup, nullptr);
    const std::string document = winsim::ui::Dump(popup);
    EXPECT_NE(document.find("You have the latest version"), std::string::npos) << document;
    winsim::ui::Click(popup, "#close");
  });
  window->ShowView(page);
  const std::string shown = winsim::ui::Dump(window->GetHwnd());
  EXPECT_NE(shown.find("\"progress\""), std::string::npos) << shown;
  closedPopup.get();
  // The click only lets the worker go on; the close of the frame follows on the worker's thread
  // and has to be waited for.
  ASSERT_EQ(host->mainFrame->closed.get_future().wait_for(std::chrono::seconds(30)),
            std::future_status::ready);
  // Page and window go before the log and the statistics are read, giving the presenter's
  // destructor the chance to wait for the worker first.
  page.reset();
  window.reset();

  EXPECT_EQ(log->Count("[LogFrameViewShown]: show frame view splash.htm"), 1u) << log->Text();
  EXPECT_EQ(log->Count("UpdateInstallerPresenter::UpdateInstaller thread"), 1u);
  const nlohmann::json error = SentError();
  EXPECT_EQ(error.value("description", ""), "Update warning. Installer is already up to date.")
      << error.dump();
  EXPECT_EQ(error.value("exitCode", 0), 17);
}

}  // namespace
}  // namespace TrelisInstaller
