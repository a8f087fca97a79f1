// The removal worker on a fresh machine with the demo packages installed, a
// view and a host that record what they are told, and the analytics service
// on the loopback.
#include "maintenance/UninstallProgressPresenter.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/msi.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "MaintenanceFixture.h"
#include "SetupLogServer.h"
#include "Statistics/Json.h"
#include "commandline/CommandLine.h"
#include "config/ModulesInfo.h"
#include "integration/FeatureMaker.h"
#include "integration/ScheduledTask.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "proc/ProcUtil.h"
#include "registry/RegistryWrapper.h"
#include "telemetry/StatImpl.h"
#include "version/InstallationRegistryKey.h"
#include "version/RunOutcome.h"

namespace TrelisInstaller {
namespace {

// Bounds each wait for the worker, so a run that hangs fails its test instead of blocking the
// whole program.
constexpr auto kRunLimit = std::chrono::seconds(120);

// What the view and the host were told, in order, from any thread.
class Recorder {
 public:
  // The lock is released before the notification, so a woken waiter does not run straight into a
  // held mutex.
  void Add(std::string call) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    }
    changed_.notify_all();
  }
  // Returns a copy made under the lock, so a test can walk through it while the worker is still
  // adding calls.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Keeps only the page calls, in order and without their five-character prefix: "page
  // interrupted.htm" becomes "interrupted.htm".
  std::vector<std::string> Pages() const {
    std::vector<std::string> pages;
    for (const auto& call : Calls())
      if (call.rfind("page ", 0) == 0) pages.push_back(call.substr(5));
    return pages;
  }
  bool Has(const std::string& call) const {
    const auto calls = Calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  // Waits (bounded) until `call` has come.
  bool WaitFor(const std::string& call) {
    std::unique_lock lock(mutex_);
    // The predicate searches the whole list and is tested before the first sleep, so a call that
    // came before the wait is found at once. The result is false if the limit passes without it.
    return changed_.wait_for(lock, kRunLimit,
                             [&] { return std::find(calls_.begin(), calls_.end(), call) != calls_.end(); });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
};

// Turns the calls the presenter makes on its page into text entries of the shared recorder. The
// last three methods record nothing, so they leave no trace in the compared lists.
class RecordingView : public IUninstallProgressView {
 public:
  explicit RecordingView(Recorder& recorder) : recorder_(recorder) {}
  void SetInstallingText(const std::wstring& text) override { recorder_.Add("text " + winsim::ToUtf8(text)); }
  void HideCancelButton() override { recorder_.Add("hide cancel"); }
  void ShowPage(const std::string& page) override { recorder_.Add("page " + page); }
  void Stop() override {}
  void StartRemoval() override {}
  void Interrupt() override {}

 private:
  Recorder& recorder_;
};

// These carry the "text " prefix that SetInstallingText adds, so they can be compared directly
// with recorded calls.
const std::string kEditText = "text Uninstalling Edit and related modules.";
const std::string kOcrText = "text Uninstalling OCR module.";
const std::string kMainText = "text Uninstalling Main module.";

class UninstallProgressPresenterTest : public winsim::testing::MachineTest {
 protected:
  // The order matters: the worker may still use the view, the recorder and the options, so the run
  // is waited for before anything is taken down. The null and initialised checks cover a test that
  // ended before Make.
  void TearDown() override {
    if (presenter_) presenter_->WaitForRun(kRunLimit);
    presenter_.reset();
    StatImpl::Instance().Release();
    if (Options::IsOptionsInitialised()) Options::OptionsImpl::Instance().Cleanup();
    // The shell that the removal restarted.
    TerminateProcessesByName(L"explorer.exe", false);
    MachineTest::TearDown();
  }

  // Installs a built package from C:\Packages and records it as the installer does.
  void Install(tavr::ModulesConfiguration module, const std::string& version = "20.0.10.3187") {
    const ModuleInfo& info = GetModulesInfo().at(module);
    // The name is built from the module's prefix, the version and the architecture, so the default
    // version gives the prefix followed by "20.0.10.3187-x64.msi".
    const std::string name = winsim::ToUtf8(info.prefix) + version + "-x64.msi";
    const std::wstring path = L"C:\\Packages\\" + winsim::FromUtf8(name);
    WriteFile(path, *winsim::hostfile::Read(std::string(QUORVEL_PACKAGES_DIR) + "/" + name));
    // REBOOT=ReallySuppress keeps Windows Installer from restarting the machine or asking to.
    ASSERT_EQ(MsiInstallProductW(path.c_str(), L"REBOOT=ReallySuppress"), ERROR_SUCCESS) << name;
    // The path is stored under the module's own name. Recorded looks for this value, and
    // LosePackages reads it to find the source file.
    RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), info.name, path);
  }
  // Neither the cached copy nor the source of the module's product is left.
  void LosePackages(tavr::ModulesConfiguration module) {
    // A product code takes 38 characters with its braces, plus the terminating null.
    wchar_t product[39] = {};
    ASSERT_EQ(MsiEnumRelatedProductsW(GetModuleUpgradeCode(module).c_str(), 0, 0, product), ERROR_SUCCESS);
    wchar_t cached[MAX_PATH] = {};
    // On input this is the buffer size in characters, and the call overwrites it with the length
    // of the result.
    DWORD chars = MAX_PATH;
    ASSERT_EQ(MsiGetProductInfoW(product, INSTALLPROPERTY_LOCALPACKAGE, cached, &chars), ERROR_SUCCESS);
    ASSERT_TRUE(DeleteFileW(cached));
    std::wstring source;
    ASSERT_TRUE(RegistryWrapper::LoadStringW(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(),
                                             GetModulesInfo().at(module).name, source));
    ASSERT_TRUE(DeleteFileW(source.c_str()));
  }
  static bool Installed(tavr::ModulesConfiguration module) {
    return IsUpgradeCodeInstalled(GetModuleUpgradeCode(module));
  }
  static bool Recorded(tavr::ModulesConfiguration module) {
    return RegistryWrapper::ValueExist(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(),
                                       GetModulesInfo().at(module).name);
  }

  // The options see what is installed now; analytics goes to the loopback service.
  UninstallProgressPresenter& Make() {
    // What is installed at this call is what the run knows about. A test therefore installs the
    // modules to be removed before Make, and one that the run should miss after it.
    Options::OptionsImpl::Instance();
    AddTask();
    // Started before the statistics, so the service is already there when they are initialised.
    // Event reads the posts from it.
    analytics_ = std::make_unique<analytics_test::SetupLogServer>();
    StatImpl::Instance().InitStatistics(9, L"");
    StatImpl::Instance().WaitForInit();
    UninstallPresenterHost host;
    host.disableCloseButton = [this] { recorder_.Add("disable close"); };
    // The outcome is read when the callback runs, not when it is set. The entry thus also shows
    // that the outcome was settled before the window was told to close: "close 0" after a success,
    // "close 1620" after a failure.
    host.endQuietRun = [this] { recorder_.Add("close " + std::to_string(ExitCodeNumber(SettledOutcome()))); };
    host.showErrorPopup = [this](const std::wstring& text) {
      recorder_.Add("popup " + winsim::ToUtf8(text));
    };
    presenter_ = boost::make_shared<UninstallProgressPresenter>(host);
    // The presenter gets a plain pointer. The view is a member of the fixture and outlives the
    // presenter, which TearDown resets.
    presenter_->SetView(&view_);
    return *presenter_;
  }
  void WaitForRun() { ASSERT_TRUE(presenter_->WaitForRun(kRunLimit)); }
  // What the runs so far settled as the process's outcome.
  static InstallerExitCode SettledOutcome() {
    return SettledRunOutcome().value_or(InstallerExitCode::Unknown);
  }

  // The run's analytics event as sent at the end of the run.
  AnalyticsLib::Json Event() {
    // The event is sent and the statistics are released before the posts are read. The last post
    // is then the one examined, and empty JSON comes back if there was none.
    StatImpl::Instance().Send(true);
    StatImpl::Instance().Release();
    const auto posts = analytics_->Posts();
    if (posts.empty()) return AnalyticsLib::Json();
    return AnalyticsLib::Json::parse(posts.back())[0]["setup"]["event"];
  }

  // Made on the test's machine.
  std::unique_ptr<analytics_test::SetupLogServer> analytics_;
  Recorder recorder_;
  // Declared after recorder_, because it takes a reference to it on construction.
  RecordingView view_{recorder_};
  boost::shared_ptr<UninstallProgressPresenter> presenter_;
};

TEST_F(UninstallProgressPresenterTest, EveryModuleGoesAndTheRemovalCompletes) {
  Install(tavr::Main);
  Install(tavr::Edit);
  WriteFile(L"C:\\Users\\user\\AppData\\Roaming\\Quorvel 20\\app_options.json",
            R"({"General": {"Application previous version": "19.1", "theme": "dark"}})");
  Make().StartRemoveThread();
  WaitForRun();

  // Comparing the full list fixes the order as well: Edit goes before Main, the cancel button is
  // hidden before the finished page comes, and the close button is disabled last.
  EXPECT_EQ(recorder_.Calls(),
            (std::vector<std::string>{kEditText, kMainText, "text Uninstall completed.", "hide cancel",
                                      "page removing-finished.htm", "disable close"}));
  EXPECT_FALSE(Installed(tavr::Main));
  EXPECT_FALSE(Installed(tavr::Edit));
  EXPECT_FALSE(Recorded(tavr::Main));
  EXPECT_FALSE(HasTask());
  EXPECT_FALSE(RegistryWrapper::ValueExist(HKEY_LOCAL_MACHINE, GetUninstallKeyPath(), L"UninstallString"));
  EXPECT_EQ(SettledOutcome(), InstallerExitCode::Success);
  const auto event = Event();
  EXPECT_FALSE(event.contains("installerError")) << event.dump();
  // The event lists the modules in the order of their removal, with no entry for OCR, which was
  // not installed.
  ASSERT_EQ(event["uninstall"].size(), 2u) << event.dump();
  EXPECT_EQ(event["uninstall"][0]["name"], "edit");
  EXPECT_EQ(event["uninstall"][1]["name"], "main");
}

TEST_F(UninstallProgressPresenterTest, ACancelInsideEditKeepsTheOtherModulesAndTheTask) {
  Install(tavr::Main);
  Install(tavr::Edit);
  Install(tavr::OCR);
  // The delay keeps Edit's step busy long enough for Stop to arrive inside it. Without it the step
  // could be over before the test reacts to the text.
  SetSetting("/msi/actionDelays", R"({"RemoveFiles": 4000})");
  UninstallProgressPresenter& presenter = Make();
  presenter.StartRemoveThread();
  // The text marks the start of Edit's step. Calling Stop before it could cancel the run with Edit
  // still installed, which is another case.
  ASSERT_TRUE(recorder_.WaitFor(kEditText));
  presenter.Stop();
  WaitForRun();

  EXPECT_EQ(recorder_.Pages(), std::vector<std::string>{"interrupted.htm"});
  EXPECT_FALSE(recorder_.Has(kOcrText));
  EXPECT_FALSE(Installed(tavr::Edit)) << "a module step that began runs to its end";
  EXPECT_FALSE(Recorded(tavr::Edit));
  EXPECT_TRUE(Installed(tavr::OCR));
  EXPECT_TRUE(Installed(tavr::Main));
  EXPECT_TRUE(Recorded(tavr::Main));
  EXPECT_TRUE(HasTask());
  const auto event = Event();
  // The cancel is reported to analytics as an installer error with code 420, while the process
  // outcome is settled as Cancel.
  EXPECT_EQ(event["installerError"]["exitCode"], 420) << event.dump();
  EXPECT_EQ(event["installerError"]["description"], "The uninstall process was interrupted.");
  EXPECT_EQ(SettledOutcome(), InstallerExitCode::Cancel);

  // A later run on the same presenter is not held by the earlier cancel.
  presenter.StartRemoveThread();
  WaitForRun();
  EXPECT_FALSE(Installed(tavr::OCR));
  EXPECT_FALSE(Installed(tavr::Main));
  // The recorder is not cleared between the runs, so the page of the cancelled run stands before
  // that of the completed one.
  EXPECT_EQ(recorder_.Pages(), (std::vector<std::string>{"interrupted.htm", "removing-finished.htm"}));
}

TEST_F(UninstallProgressPresenterTest, ACancelInsideMainNoLongerStopsTheRemoval) {
  Install(tavr::Main);
  Install(tavr::Edit);
  SetSetting("/msi/actionDelays", R"({"RemoveFiles": 4000})");
  UninstallProgressPresenter& presenter = Make();
  presenter.StartRemoveThread();
  ASSERT_TRUE(recorder_.WaitFor(kMainText));
  // Once Main's step has begun, a stop changes nothing: the run goes on to the finished page, the
  // task and the uninstall entry are removed, and no error is reported. Compare the stop inside
  // Edit, which ends the run after that module.
  presenter.Stop();
  WaitForRun();

  EXPECT_EQ(recorder_.Pages(), std::vector<std::string>{"removing-finished.htm"});
  EXPECT_FALSE(Installed(tavr::Main));
  EXPECT_FALSE(HasTask());
  EXPECT_FALSE(RegistryWrapper::ValueExist(HKEY_LOCAL_MACHINE, GetUninstallKeyPath(), L"UninstallString"));
  EXPECT_FALSE(Event().contains("installerError"));
}

TEST_F(UninstallProgressPresenterTest, AFailedModuleEndsTheRunWithItsErrorAndPopup) {
  Install(tavr::Main);
  Install(tavr::Edit);
  // With both copies of the package gone Edit cannot be uninstalled. As it comes before Main, the
  // run ends with both modules still there.
  LosePackages(tavr::Edit);
  Make().StartRemoveThread();
  WaitForRun();

  const auto calls = recorder_.Calls();
  ASSERT_EQ(calls.size(), 4u) << ::testing::PrintToString(calls);
  EXPECT_EQ(calls[0], kEditText);
  EXPECT_EQ(calls[1], "page interrupted.htm");
  EXPECT_EQ(calls[2], "disable close");
  // Only the start of the entry is compared, because the popup's wording is not part of this test.
  EXPECT_EQ(calls[3].rfind("popup ", 0), 0u) << calls[3];
  EXPECT_TRUE(Installed(tavr::Edit));
  EXPECT_TRUE(Installed(tavr::Main));
  EXPECT_TRUE(HasTask());
  const auto event = Event();
  EXPECT_EQ(event["installerError"]["exitCode"], 1620) << event.dump();
  // The Windows Installer code 1612 shows up in the description, while the exit code of the event
  // is the general 1620.
  EXPECT_EQ(event["installerError"]["description"].get<std::string>().rfind("MSI Error 1612: ", 0), 0u);
  EXPECT_EQ(SettledOutcome(), InstallerExitCode::FatalError);
}

TEST_F(UninstallProgressPresenterTest, AMachineHeldByAnotherInstallEndsTheRemovalWithNothingRemoved) {
  Install(tavr::Main);
  Install(tavr::Edit);
  {
    // The other install lives until WaitForRun has returned, so it holds the machine for the whole
    // run and not just for its start.
    AnotherInstall other;
    Make().StartRemoveThread();
    WaitForRun();
  }
  const auto calls = recorder_.Calls();
  ASSERT_EQ(calls.size(), 4u) << ::testing::PrintToString(calls);
  EXPECT_EQ(calls[0], kEditText);
  EXPECT_EQ(calls[1], "page interrupted.htm");
  EXPECT_EQ(calls[2], "disable close");
  EXPECT_EQ(calls[3].rfind("popup ", 0), 0u) << calls[3];
  EXPECT_TRUE(Installed(tavr::Edit));
  EXPECT_TRUE(Installed(tavr::Main));
  // The record of Edit must survive too: it may go only when the module itself has gone.
  EXPECT_TRUE(Recorded(tavr::Edit));
  EXPECT_TRUE(HasTask());
  const auto event = Event();
  EXPECT_EQ(event["installerError"]["exitCode"], 1620) << event.dump();
  EXPECT_EQ(event["installerError"]["description"].get<std::string>().rfind("MSI Error 1618: ", 0), 0u)
      << event.dump();
}

TEST_F(UninstallProgressPresenterTest, AModuleInstalledAfterTheStartIsLeftAndReported) {
  Install(tavr::Main);
  UninstallProgressPresenter& presenter = Make();
  // Installed after Make, so the options do not list it. The run removes Main, finds that a module
  // is left and ends as failed.
  Install(tavr::OCR);
  presenter.StartRemoveThread();
  WaitForRun();

  // No text for OCR appears, since no step was started for it. Unlike a failed module step, this
  // end neither disables the close button nor shows a popup.
  EXPECT_EQ(recorder_.Calls(), (std::vector<std::string>{kMainText, "page interrupted.htm"}));
  EXPECT_FALSE(Installed(tavr::Main));
  EXPECT_TRUE(Installed(tavr::OCR));
  EXPECT_TRUE(HasTask());
  const auto event = Event();
  EXPECT_EQ(event["installerError"]["exitCode"], 1620) << event.dump();
  EXPECT_EQ(event["installerError"]["description"], "The uninstall process failed.");
  EXPECT_EQ(SettledOutcome(), InstallerExitCode::FatalError);
}

TEST_F(UninstallProgressPresenterTest, ASecondStartDuringARunIsRefusedAndAStopWithoutARunDoesNothing) {
  Install(tavr::Main);
  SetSetting("/msi/actionDelays", R"({"RemoveFiles": 2000})");
  UninstallProgressPresenter& presenter = Make();
  // A stop without a run must record nothing, and it must not be remembered either: the run
  // started next still completes.
  presenter.Stop();
  EXPECT_TRUE(recorder_.Calls().empty());
  presenter.StartRemoveThread();
  ASSERT_TRUE(recorder_.WaitFor(kMainText));
  // The delay keeps the first run inside Main's step, so this start comes while it is active. A
  // second run would add Main's text again, hence the count of one below.
  presenter.StartRemoveThread();
  WaitForRun();

  const auto calls = recorder_.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), kMainText), 1);
  EXPECT_EQ(recorder_.Pages(), std::vector<std::string>{"removing-finished.htm"});
}

TEST_F(UninstallProgressPresenterTest, APageThatGoesDuringTheRunIsNoLongerReached) {
  Install(tavr::Main);
  Install(tavr::Edit);
  UninstallProgressPresenter& presenter = Make();
  // A page of its own is used because it has to be destroyed during the run, which the fixture's
  // view_ cannot be.
  auto page = std::make_unique<RecordingView>(recorder_);
  presenter.SetView(page.get());
  presenter.StartRemoveThread();
  ASSERT_TRUE(recorder_.WaitFor(kEditText));
  // The view is detached before the snapshot and before its destruction. From here on the worker
  // must not touch it, or it would use a deleted object.
  presenter.DetachView();
  const auto before = recorder_.Calls();
  page.reset();
  WaitForRun();

  const auto after = recorder_.Calls();
  // The recorder only appends, so the later list is at least as long as the earlier one and these
  // iterators stay in range.
  EXPECT_EQ(
      std::vector<std::string>(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before.size())),
      before);
  // The one entry after the detach comes through the host's callback and not through the page. The
  // removal itself goes on without a view.
  EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end()),
            std::vector<std::string>{"disable close"});
  EXPECT_FALSE(Installed(tavr::Main));
}

// The quiet removal's tests run by their own ctest entries with "/uninstall=quiet".
class QuietRemovalTest : public UninstallProgressPresenterTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from here, so the machine is not set up. GoogleTest still calls TearDown,
    // which therefore has to cope with a missing presenter.
    if (CommandLine::Instance().GetParam(L"/uninstall") != L"quiet") GTEST_SKIP() << "needs /uninstall=quiet";
    UninstallProgressPresenterTest::SetUp();
  }
};

TEST_F(QuietRemovalTest, ACompletedRemovalShowsNothingAndClosesTheWindow) {
  Install(tavr::Main);
  Install(tavr::Edit);
  Make().StartRemoveThread();
  WaitForRun();
  // The progress texts still reach the view, but no page is shown and the close button is not
  // disabled. The run ends by asking the host to close with outcome 0.
  EXPECT_EQ(recorder_.Calls(), (std::vector<std::string>{kEditText, kMainText, "text Uninstall completed.",
                                                         "hide cancel", "close 0"}));
  EXPECT_FALSE(Installed(tavr::Main));
  EXPECT_FALSE(Event().contains("installerError"));
}

TEST_F(QuietRemovalTest, AFailedRemovalClosesTheWindowToo) {
  Install(tavr::Main);
  Install(tavr::Edit);
  LosePackages(tavr::Edit);
  Make().StartRemoveThread();
  WaitForRun();
  // The same loss of packages brings a page and a popup in a normal run. Here the failure shows
  // only in the exit number and in the analytics event.
  EXPECT_EQ(recorder_.Calls(), (std::vector<std::string>{kEditText, "close 1620"}));
  EXPECT_TRUE(Installed(tavr::Main));
  EXPECT_EQ(Event()["installerError"]["exitCode"], 1620);
}

}  // namespace
}  // namespace TrelisInstaller
