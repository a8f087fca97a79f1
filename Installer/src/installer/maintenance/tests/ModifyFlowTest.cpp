// The modify run against the download server: modules removed, installed
// and kept, its failures and its cancel.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/text.h>

#include "MaintenanceFixture.h"
#include "config/ModulesInfo.h"
#include "folders/ProductFolders.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "pages/Balloon.h"

namespace TrelisInstaller {
namespace {

// Drives the presenter in two ways: ModifyThread runs on the test's own thread and returns the
// exit code, while StartModifyThread runs on a worker, whose end is seen through record_->Wait.
class ModifyFlowTest : public MaintenanceTest {
 protected:
  boost::shared_ptr<ModifyProgressPresenter> Make() {
    auto presenter = boost::make_shared<ModifyProgressPresenter>();
    // The presenter gets a bare pointer, so the record must outlive it and its worker. The
    // fixture's shared pointer keeps it until the test object goes.
    presenter->SetView(record_.get());
    return presenter;
  }
  // Where a module's current x64 package lies, both when InstallBuilt puts it there and when a run
  // downloads it.
  static std::wstring Cached(tavr::ModulesConfiguration module) {
    return GetCommonFilesDir() + L"\\" + winsim::FromUtf8(PackageName(module));
  }
};

// Covers the three fates of a module in one run: Main is installed and chosen, so it stays; Edit
// is installed but not chosen, so it goes; OCR is chosen but not installed, so it is fetched and
// added.
TEST_F(ModifyFlowTest, EditOutAndOcrInEndsOnTheFinishedPage) {
  InstallBuilt(tavr::Main);
  InstallBuilt(tavr::Edit);
  NewRun(tavr::Main | tavr::OCR);
  const auto presenter = Make();
  EXPECT_TRUE(IsSuccessExitCode(presenter->ModifyThread()));
  EXPECT_TRUE(Installed(tavr::Main));
  EXPECT_FALSE(Installed(tavr::Edit));
  EXPECT_EQ(Recorded(tavr::Edit), L"");
  EXPECT_TRUE(Installed(tavr::OCR));
  EXPECT_EQ(Recorded(tavr::OCR), Cached(tavr::OCR));
  EXPECT_EQ(record_->Pages(), std::vector<std::string>{"modyfing-finished.htm"});
  EXPECT_TRUE(record_->Balloons().empty());
  // Main's package was in place already: only OCR's was fetched.
  EXPECT_EQ(Downloads(), 1);
  const auto texts = record_->Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), L"Uninstalling Edit and related modules."), texts.end());
}

TEST_F(ModifyFlowTest, AKeptModuleWhosePackageIsGoneIsFetchedAgain) {
  InstallBuilt(tavr::Main);
  const std::wstring edit = InstallBuilt(tavr::Edit);
  // Only the package file goes. Edit stays installed and recorded, so the single download expected
  // below comes from the check of the file and not from a missing product.
  ASSERT_TRUE(DeleteFileW(edit.c_str()));
  NewRun(tavr::Main | tavr::Edit);
  EXPECT_TRUE(IsSuccessExitCode(Make()->ModifyThread()));
  EXPECT_EQ(record_->Pages(), std::vector<std::string>{"modyfing-finished.htm"});
  EXPECT_EQ(Downloads(), 1);
  EXPECT_TRUE(PathFileExistsW(edit.c_str()));
  // The new package lands on the path of the deleted one, so the record holds the same value as
  // before.
  EXPECT_EQ(Recorded(tavr::Edit), edit);
  EXPECT_TRUE(Installed(tavr::Edit));
}

// The data folder is a link to another folder: a file there of the kept module's package name is neither
// taken nor deleted, and the run ends on the download that fails.
TEST_F(ModifyFlowTest, ALinkedDataFolderLosesNoFileToThePackageCheck) {
  InstallBuilt(tavr::Main);
  // Called after Main's install, because it moves the files already in the data folder. The link
  // then leads to a file with Main's package name that is no package.
  const std::filesystem::path elsewhere = LinkDataFolder(PackageName(tavr::Main));
  // Main has to be fetched again as its file is not usable. The 404 ends the run there, before OCR
  // is installed, and no good package can overwrite the file that is checked below.
  Serve(tavr::Main, {PackageName(tavr::Main), true, false, 404});
  NewRun(tavr::Main | tavr::OCR);
  EXPECT_EQ(Make()->ModifyThread(), InstallerExitCode::DownloadModuleFail);
  EXPECT_EQ(winsim::hostfile::Read(elsewhere), "not a package");
  EXPECT_FALSE(Installed(tavr::OCR));
}

// OCR added while its package fails: the result, and nothing of OCR stays.
struct FailureCase {
  const char* name;
  Offer offer;
  InstallerExitCode result;
  // Requests for the package file itself. It is 1 even for a 404, and 0 when the run gives up on
  // the name the server answers.
  int downloads;
  bool userText;  // a text for the error-details page
  bool recorded;  // the fetched package passed its checks and stays recorded
};

// GoogleTest finds this by its name and prints the case's name in place of the struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class ModifyFailureTest : public ModifyFlowTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ModifyFailureTest, TheRunEndsFailedAndTheAddedModuleIsNotInstalled) {
  const FailureCase& c = GetParam();
  // Replaces the good OCR offer that SetUp made. It is served before the run is prepared, so the
  // run sees only the failing one.
  Serve(tavr::OCR, c.offer);
  // Main's current package is in place and needs no download, so the count checked below is OCR's
  // alone.
  InstallBuilt(tavr::Main);
  NewRun(tavr::Main | tavr::OCR);
  EXPECT_EQ(Make()->ModifyThread(), c.result);
  EXPECT_TRUE(Installed(tavr::Main));
  EXPECT_FALSE(Installed(tavr::OCR));
  // Both sides are negative: an empty record is expected exactly when `recorded` is false.
  EXPECT_EQ(Recorded(tavr::OCR).empty(), !c.recorded);
  EXPECT_EQ(record_->Balloons(), std::vector<int>{static_cast<int>(Balloon_t::Failed)});
  EXPECT_TRUE(record_->Pages().empty());
  EXPECT_EQ(Downloads(), c.downloads);
  // The property under the module's name holds the text for the error-details page. The download
  // failures leave one here; the signature and version failures do not.
  EXPECT_EQ(Options::OptionsImpl::Instance().GetProperty(L"ocr").empty(), !c.userText);
  // No package of OCR, whole or partial, is kept for the next run.
  for (const auto& entry : std::filesystem::directory_iterator(Host(GetCommonFilesDir())))
    EXPECT_EQ(entry.path().filename().string().find("-ocr-"), std::string::npos) << entry.path();
}

// Offers are filled by position: content, sign, tamper, status, stallAfter, serverName. A valid
// signature is not enough to pass: Edit's package, properly signed but served as OCR's, ends as a
// bad signature, and an older OCR package ends as a version mismatch. A name that is no module
// package, such as "quorvel-20-ocr.exe", ends the run before the file is requested.
INSTANTIATE_TEST_SUITE_P(
    Packages, ModifyFailureTest,
    ::testing::Values(
        FailureCase{"NotFound",
                    {PackageName(tavr::OCR), true, false, 404},
                    InstallerExitCode::DownloadModuleFail,
                    1,
                    true,
                    false},
        FailureCase{"Tampered",
                    {PackageName(tavr::OCR), true, true},
                    InstallerExitCode::ModuleBadSign,
                    1,
                    false,
                    false},
        FailureCase{
            "Unsigned", {PackageName(tavr::OCR), false}, InstallerExitCode::ModuleBadSign, 1, false, false},
        FailureCase{"AnotherModulesPackage",
                    {PackageName(tavr::Edit), true, false, 200, std::numeric_limits<std::uint64_t>::max(),
                     PackageName(tavr::OCR)},
                    InstallerExitCode::ModuleBadSign,
                    1,
                    false,
                    false},
        FailureCase{"LowerVersionUnderTheCurrentName",
                    {PackageName(tavr::OCR, kOlderVersion), true, false, 200,
                     std::numeric_limits<std::uint64_t>::max(), PackageName(tavr::OCR)},
                    InstallerExitCode::ModuleVersionNotMatch,
                    1,
                    false,
                    false},
        FailureCase{"LowerVersion",
                    {PackageName(tavr::OCR, kOlderVersion)},
                    InstallerExitCode::ModuleVersionNotMatch,
                    1,
                    false,
                    false},
        FailureCase{"NoPackageName",
                    {PackageName(tavr::OCR), true, false, 200, std::numeric_limits<std::uint64_t>::max(),
                     "quorvel-20-ocr.exe"},
                    InstallerExitCode::DownloadModuleFail,
                    0,
                    true,
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModifyFlowTest, AStopDuringTheDownloadEndsCancelledAndTheNextRunSucceeds) {
  // The stall keeps the download from completing, so the run can end only through the stop and not
  // by winning a race against it.
  Serve(tavr::OCR, {PackageName(tavr::OCR), true, false, 200, 4000});
  InstallBuilt(tavr::Main);
  NewRun(tavr::Main | tavr::OCR);
  const auto presenter = Make();
  // ModifyThread runs on this thread, so the callback stops the presenter from inside its own run.
  // This works because SetInstallingText calls it with the record's lock released.
  record_->onText = [&](const std::wstring& text) {
    if (text == L"Downloading OCR module.") presenter->Stop();
  };
  EXPECT_EQ(presenter->ModifyThread(), InstallerExitCode::Cancel);
  EXPECT_EQ(record_->Balloons(), std::vector<int>{static_cast<int>(Balloon_t::Interrupted)});
  EXPECT_FALSE(Installed(tavr::OCR));
  // A cancelled download must leave no record, or a later run could take the partial package for a
  // fetched one.
  EXPECT_EQ(Recorded(tavr::OCR), L"");
  EXPECT_TRUE(Installed(tavr::Main));

  // The next run starts with the cancel forgotten.
  record_->onText = nullptr;
  // Without this the Interrupted balloon of the first run would end the Wait below before the
  // second run had done anything.
  record_->Clear();
  // Offers the whole package again; with the stalled offer still in place the second run could not
  // finish.
  Serve(tavr::OCR, {PackageName(tavr::OCR)});
  // Started through StartModifyThread, on the same presenter that was stopped, to show that one
  // stop does not cancel later runs.
  presenter->StartModifyThread();
  record_->Wait();
  EXPECT_EQ(record_->Pages(), std::vector<std::string>{"modyfing-finished.htm"});
  EXPECT_TRUE(Installed(tavr::OCR));
}

TEST_F(ModifyFlowTest, AnOutOfDateModuleIsReplacedByItsUpgradeAndACancelLeavesTheOldOne) {
  InstallBuilt(tavr::Main);
  InstallBuilt(tavr::Edit, kOlderVersion);
  NewRun(tavr::Main | tavr::Edit);
  const auto presenter = Make();
  // The stop comes with the status text of the update, after the download. It shows that a cancel
  // at this late point still leaves the old Edit installed.
  record_->onText = [&](const std::wstring& text) {
    if (text == L"Installing update Edit and related modules.") presenter->Stop();
  };
  EXPECT_EQ(presenter->ModifyThread(), InstallerExitCode::Cancel);
  EXPECT_EQ(record_->Balloons(), std::vector<int>{static_cast<int>(Balloon_t::Interrupted)});
  // An assertion and not an expectation, as the version query after it needs an installed product.
  ASSERT_TRUE(Installed(tavr::Edit));
  EXPECT_EQ(MsiProduct(GetModulesInfo().at(tavr::Edit).x64UpgradeCode).GetProductVersion().ToString(),
            kOlderVersion);

  record_->onText = nullptr;
  record_->Clear();
  presenter->StartModifyThread();
  record_->Wait();
  EXPECT_EQ(record_->Pages(), std::vector<std::string>{"modyfing-finished.htm"});
  EXPECT_EQ(MsiProduct(GetModulesInfo().at(tavr::Edit).x64UpgradeCode).GetProductVersion().ToString(),
            kVersion);
  // The record must move from the older package's path to the current one, since the two file
  // names differ by version.
  EXPECT_EQ(Recorded(tavr::Edit), Cached(tavr::Edit));
}

// A stop while the engine is inside Edit's update (its changes begun, the
// engine dwelling in an action): the update is rolled back to the old Edit.
// Main is not installed here, so that no feature change of Main runs the
// engine (and dwells) first.
TEST_F(ModifyFlowTest, AStopInsideEditsUpdateLeavesTheOldModule) {
  InstallBuilt(tavr::Edit, kOlderVersion);
  // Holds the engine in InstallFiles, after the changes have begun and before they are committed,
  // long enough for the loop below to notice the install and stop it.
  SetSetting("/msi/actionDelays", R"({"InstallFiles": 60000})");
  NewRun(tavr::Main | tavr::Edit);
  const auto presenter = Make();
  presenter->StartModifyThread();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Waits for Edit by its product name, so that an install of another module is not taken for the
  // update. The deadline turns an update that never starts into a failure and not an endless loop.
  while (InstallInProgress() != L"Quorvel 20 Edit module") {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "Edit's update never began";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  presenter->Stop();
  record_->Wait();
  EXPECT_EQ(record_->Balloons(), std::vector<int>{static_cast<int>(Balloon_t::Interrupted)});
  ASSERT_TRUE(Installed(tavr::Edit));
  EXPECT_EQ(MsiProduct(GetModulesInfo().at(tavr::Edit).x64UpgradeCode).GetProductVersion().ToString(),
            kOlderVersion);
  // The product's version and the value its package wrote are checked apart: a rollback has to
  // restore the registry as well as the product's registration.
  EXPECT_EQ(ModuleVersionValue(L"edit"), winsim::FromUtf8(kOlderVersion));
  // Nothing is left in progress, so the rollback had finished by the time the balloon was shown.
  EXPECT_EQ(InstallInProgress(), L"");

  // The next run updates Edit.
  SetSetting("/msi/actionDelays", "{}");
  record_->Clear();
  presenter->StartModifyThread();
  record_->Wait();
  EXPECT_EQ(record_->Pages(), std::vector<std::string>{"modyfing-finished.htm"});
  EXPECT_EQ(MsiProduct(GetModulesInfo().at(tavr::Edit).x64UpgradeCode).GetProductVersion().ToString(),
            kVersion);
  EXPECT_EQ(ModuleVersionValue(L"edit"), winsim::FromUtf8(kVersion));
  EXPECT_EQ(Recorded(tavr::Edit), Cached(tavr::Edit));
}

TEST_F(ModifyFlowTest, ASecondStartDuringARunIsRefusedAndStopEndsTheRun) {
  // The stalled download keeps the first run busy, so the second start surely falls inside it.
  Serve(tavr::OCR, {PackageName(tavr::OCR), true, false, 200, 4000});
  InstallBuilt(tavr::Main);
  NewRun(tavr::Main | tavr::OCR);
  auto presenter = Make();
  std::mutex lock;
  std::condition_variable downloading;
  // Set by the worker and read here under `lock`. The flag keeps the signal when the worker
  // reaches the download before this thread begins to wait.
  bool started = false;
  record_->onText = [&](const std::wstring& text) {
    if (text != L"Downloading OCR module.") return;
    std::lock_guard guard(lock);
    started = true;
    downloading.notify_all();
  };
  presenter->StartModifyThread();
  {
    std::unique_lock guard(lock);
    downloading.wait(guard, [&] { return started; });
  }
  // Comes while the worker is in the download and must change nothing: the Stop after it still has
  // one run to end, which shows one balloon.
  presenter->StartModifyThread();
  presenter->Stop();
  record_->Wait();
  EXPECT_EQ(record_->Balloons(), std::vector<int>{static_cast<int>(Balloon_t::Interrupted)});
  const auto texts = record_->Texts();
  // Each run reports this text for Main, so a second run that had been let in would make the count
  // 2.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), L"Modifying Main module."), 1);
  EXPECT_FALSE(Installed(tavr::OCR));
}

TEST_F(ModifyFlowTest, AMachineHeldByAnotherInstallFailsTheAddedModule) {
  InstallBuilt(tavr::Main);
  NewRun(tavr::Main | tavr::OCR);
  {
    // The run on a thread of its own, as the page starts it: the other install is another thread's.
    AnotherInstall other;
    // The temporary presenter is dropped at the end of this statement; the run goes on because the
    // worker holds a reference of its own.
    Make()->StartModifyThread();
    // Waits inside the block, so the mutex stays held until the run has ended. Released earlier,
    // it could let the install through.
    record_->Wait();
  }
  EXPECT_EQ(record_->Balloons(), std::vector<int>{static_cast<int>(Balloon_t::Failed)});
  EXPECT_TRUE(record_->Pages().empty());
  EXPECT_TRUE(Installed(tavr::Main));
  EXPECT_FALSE(Installed(tavr::OCR));
  // 1618 is the Windows Installer's code for another installation already running. The text stands
  // under Main, whose feature change asks the engine first, though OCR is the module that is not
  // added.
  EXPECT_EQ(Options::OptionsImpl::Instance().GetProperty(L"main").rfind(L"MSI Error 1618: ", 0), 0u);
  EXPECT_EQ(Recorded(tavr::OCR), L"");
}

TEST_F(ModifyFlowTest, ARunOutlivesThePageThatStartedIt) {
  InstallBuilt(tavr::Main);
  NewRun(tavr::Main);
  auto presenter = Make();
  // A weak pointer sees when the presenter is destroyed without keeping it alive. The test waits
  // for that at its end, so no worker still uses the record when the fixture is torn down.
  const boost::weak_ptr<ModifyProgressPresenter> held = presenter;
  presenter->StartModifyThread();
  // Drops the test's only owning reference while the run may still be going, as a closed page
  // would. From here the worker alone keeps the presenter alive.
  presenter.reset();
  record_->Wait();
  EXPECT_EQ(record_->Pages(), std::vector<std::string>{"modyfing-finished.htm"});
  // The worker lets go of the presenter as its last step.
  while (!held.expired()) std::this_thread::yield();
}

}  // namespace
}  // namespace TrelisInstaller
