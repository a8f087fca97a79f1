// The auto-update's run on a machine with older modules installed, against
// the download server: what is installed, recorded and shown at its end,
// for the packages on offer, in the cache and for its failures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <nlohmann/json.hpp>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/host_file.h>
#include <winsim/msi.h>
#include <winsim/text.h>

#include "MaintenanceFixture.h"
#include "RecordingFrame.h"
#include "SetupLogServer.h"
#include "autoupdate/AutoUpdater.h"
#include "config/ModulesInfo.h"
#include "folders/ProductFolders.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "registry/RegistryWrapper.h"
#include "requests/SetupLog.h"
#include "settings/IInstallerSettings.h"
#include "telemetry/StatImpl.h"
#include "version/InstallationRegistryKey.h"
#include "version/RunOutcome.h"

namespace TrelisInstaller {
namespace {

class AutoUpdateRunTest : public MaintenanceTest {
 protected:
  // Main and Edit of the older version installed; the options as an
  // automatic update's start makes them.
  void InstallOlder() {
    InstallBuilt(tavr::Main, kOlderVersion);
    InstallBuilt(tavr::Edit, kOlderVersion);
  }
  void NewAutoRun() {
    NewRun(tavr::None);
    Options::OptionsImpl::Instance().SetExtraMode(Options::ExtraMode_t::AutoUpdate);
    ReopenRunOutcome();
  }
  boost::shared_ptr<AutoUpdater> Make() {
    AutoUpdaterHost host;
    host.getMainFrame = [frame = frame_] { return boost::shared_ptr<IMainFarme>(frame); };
    host.isUiUp = [] { return true; };
    host.areAppsRunning = [this] { return appsRunning_; };
    host.showCloseApplicationsPage = [this] {
      if (++closeApplicationsShown_ == 1) pageShown_.set_value();
    };
    return boost::make_shared<AutoUpdater>(host);
  }
  // One run on the updater's worker, to the window's close or its end balloon: the second one of a run
  // that found work (the first tells that it began), the first of one that did not.
  void RunToItsEnd(const boost::shared_ptr<AutoUpdater>& updater, std::size_t balloons = 2) {
    updater->DoWork();
    ASSERT_TRUE(frame_->WaitForBalloons(balloons));
  }
  static std::string InstalledVersion(tavr::ModulesConfiguration module) {
    return MsiProduct(GetModulesInfo().at(module).x64UpgradeCode).GetProductVersion().ToString();
  }
  static std::wstring Cached(tavr::ModulesConfiguration module, const std::string& version = kVersion) {
    return GetCommonFilesDir() + L"\\" + winsim::FromUtf8(PackageName(module, version));
  }
  static std::wstring Property(const wchar_t* name) {
    return Options::OptionsImpl::Instance().GetProperty(name);
  }
  std::vector<Balloon_t> EndBalloons() {
    std::vector<Balloon_t> kept;
    for (const Balloon_t type : frame_->Balloons())
      if (type != Balloon_t::GoInBackground) kept.push_back(type);
    return kept;
  }

  boost::shared_ptr<RecordingFrame> frame_ = boost::make_shared<RecordingFrame>();
  bool appsRunning_ = false;
  std::atomic<int> closeApplicationsShown_{0};
  std::promise<void> pageShown_;
};

TEST_F(AutoUpdateRunTest, OutOfDateModulesAreDownloadedCheckedInstalledAndRecorded) {
  InstallOlder();
  NewAutoRun();
  const auto updater = Make();
  RunToItsEnd(updater);
  EXPECT_EQ(EndBalloons(), (std::vector<Balloon_t>{Balloon_t::AutoUpdate, Balloon_t::Completed}));
  EXPECT_EQ(SettledRunOutcome(), std::optional<InstallerExitCode>(InstallerExitCode::Success));
  EXPECT_FALSE(updater->IsFailed());
  EXPECT_EQ(InstalledVersion(tavr::Main), kVersion);
  EXPECT_EQ(InstalledVersion(tavr::Edit), kVersion);
  EXPECT_FALSE(Installed(tavr::OCR));
  EXPECT_EQ(updater->GetProspectiveAppVersion().ToString(), kVersion);
  EXPECT_EQ(Recorded(tavr::Main), Cached(tavr::Main));
  EXPECT_EQ(Recorded(tavr::Edit), Cached(tavr::Edit));
  EXPECT_EQ(Downloads(), 2);
  // No working file is left beside the packages.
  EXPECT_FALSE(PathFileExistsW((Cached(tavr::Edit) + L".download").c_str()));
  // Main's install is followed by the task and the product's configuration.
  EXPECT_TRUE(std::filesystem::exists(
      Host(L"C:\\Windows\\System32\\Tasks\\Corvanel Software\\Quorvel 20\\Installer updater")));
  EXPECT_TRUE(std::filesystem::exists(Host(GetAppConfigPath())));
  std::vector<int> installed;
  for (const ModeLabelInfo& label : frame_->Labels())
    if (label.installPercent == 100 && label.type >= 7 && label.type <= 9) installed.push_back(label.type);
  EXPECT_EQ(installed, (std::vector<int>{7, 8}));
}

TEST_F(AutoUpdateRunTest, CachedPackagesOfTheOfferedVersionAreInstalledWithoutADownload) {
  InstallOlder();
  CachedCopy(PackageName(tavr::Main));
  CachedCopy(PackageName(tavr::Edit));
  NewAutoRun();
  const auto updater = Make();
  RunToItsEnd(updater);
  EXPECT_EQ(EndBalloons(), (std::vector<Balloon_t>{Balloon_t::AutoUpdate, Balloon_t::Completed}));
  EXPECT_EQ(Downloads(), 0);
  EXPECT_EQ(InstalledVersion(tavr::Main), kVersion);
  EXPECT_EQ(InstalledVersion(tavr::Edit), kVersion);
}

TEST_F(AutoUpdateRunTest, AModuleFileHeldOpenIsReplacedAtTheNextRestart) {
  InstallOlder();
  NewAutoRun();
  std::wstring held;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(Host(L"C:\\Program Files\\Quorvel 20")))
    if (entry.path().filename() == "edit.dat") held = machine().WindowsPath(entry.path());
  ASSERT_FALSE(held.empty());
  const HANDLE file =
      CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const auto updater = Make();
  RunToItsEnd(updater);
  CloseHandle(file);
  // The restart Windows needs finishes the install: the run is complete, Edit registered and recorded.
  EXPECT_EQ(EndBalloons(), (std::vector<Balloon_t>{Balloon_t::AutoUpdate, Balloon_t::Completed}));
  EXPECT_EQ(InstalledVersion(tavr::Edit), kVersion);
  EXPECT_EQ(Recorded(tavr::Edit), Cached(tavr::Edit));
  bool pending = false;
  for (const auto& rename : winsim::files::PendingRenames())
    pending = pending || rename.second == L"!\\??\\" + held;
  EXPECT_TRUE(pending);
}

// Edit's package on offer fails: nothing is installed, Main's package stays
// verified in the cache, and the run ends failed with the auto-update balloon.
struct EditFailureCase {
  const char* name;
  Offer offer;
  bool userText;  // a text under "edit" for the error-details page
  // The data folder is a link to another folder, where a file of Edit's package name stands.
  bool linkedDataFolder = false;
};

void PrintTo(const EditFailureCase& c, std::ostream* os) {
  *os << c.name;
}

class EditFailureTest : public AutoUpdateRunTest, public ::testing::WithParamInterface<EditFailureCase> {};

TEST_P(EditFailureTest, NothingIsInstalledAndNothingUnverifiedIsKept) {
  const EditFailureCase& c = GetParam();
  Serve(tavr::Edit, c.offer);
  InstallOlder();
  const std::filesystem::path elsewhere = c.linkedDataFolder ? LinkDataFolder(PackageName(tavr::Edit)) : "";
  NewAutoRun();
  const auto updater = Make();
  RunToItsEnd(updater);
  EXPECT_EQ(EndBalloons(), (std::vector<Balloon_t>{Balloon_t::AutoUpdate, Balloon_t::AutoUpdate}));
  EXPECT_TRUE(updater->IsFailed());
  EXPECT_EQ(InstalledVersion(tavr::Main), kOlderVersion);
  EXPECT_EQ(InstalledVersion(tavr::Edit), kOlderVersion);
  // A file a link leads to stays as it was.
  if (c.linkedDataFolder) {
    EXPECT_EQ(winsim::hostfile::Read(elsewhere), "not a package");
  } else {
    EXPECT_FALSE(PathFileExistsW(Cached(tavr::Edit).c_str()));
  }
  EXPECT_FALSE(PathFileExistsW((Cached(tavr::Edit) + L".download").c_str()));
  EXPECT_EQ(Recorded(tavr::Edit), Cached(tavr::Edit, kOlderVersion));
  EXPECT_EQ(Property(L"edit").empty(), !c.userText);
}

INSTANTIATE_TEST_SUITE_P(
    Packages, EditFailureTest,
    ::testing::Values(
        EditFailureCase{"NotFound", {PackageName(tavr::Edit), true, false, 404}, true},
        // Main's package is already refused a data folder that is a link: Edit's is never asked for.
        EditFailureCase{
            "NotFoundInALinkedDataFolder", {PackageName(tavr::Edit), true, false, 404}, false, true},
        EditFailureCase{"Tampered", {PackageName(tavr::Edit), true, true}, true},
        EditFailureCase{"Unsigned", {PackageName(tavr::Edit), false}, true},
        // The name on offer carries another version than the one Main's offer gives.
        EditFailureCase{"NameOfAnotherVersion",
                        {PackageName(tavr::Edit), true, false, 200, std::numeric_limits<std::uint64_t>::max(),
                         PackageName(tavr::Edit, "20.0.11.0")},
                        true},
        // The older package served under the offered version's name.
        EditFailureCase{"FileOfAnotherVersion",
                        {PackageName(tavr::Edit, kOlderVersion), true, false, 200,
                         std::numeric_limits<std::uint64_t>::max(), PackageName(tavr::Edit)},
                        true},
        // OCR's package served under Edit's name.
        EditFailureCase{"AnotherModulesPackage",
                        {PackageName(tavr::OCR), true, false, 200, std::numeric_limits<std::uint64_t>::max(),
                         PackageName(tavr::Edit)},
                        true},
        EditFailureCase{"NoPackageName",
                        {PackageName(tavr::Edit), true, false, 200, std::numeric_limits<std::uint64_t>::max(),
                         "quorvel-20-edit-module-20.0.10.3187-x64.exe"},
                        true}),
    [](const auto& info) { return std::string(info.param.name); });

// Main's package passes every check but does not fit on the drive of the
// install folder: the older Edit, removed right before Main's install, is
// put back from the data folder's package of its version (the download of
// the new Edit has taken its installation record), or named when that
// package is gone. Main's refused package is not kept for a later run: it
// is deleted and the record names the older package again.
struct MainFailureCase {
  const char* name;
  bool editPackageKept;
};

void PrintTo(const MainFailureCase& c, std::ostream* os) {
  *os << c.name;
}

class MainInstallFailureTest : public AutoUpdateRunTest,
                               public ::testing::WithParamInterface<MainFailureCase> {
 protected:
  static constexpr wchar_t kFolder[] = L"D:\\Quorvel 20";

  // Main and Edit of the older version in kFolder on drive D:, which then has
  // room for Edit's file but not for Main's; the run's analytics started.
  void SetUp() override {
    AutoUpdateRunTest::SetUp();
    std::filesystem::create_directories(root() / "drive_d");
    DriveD(std::nullopt);
    oldMain_ = InstallOlderOnD(tavr::Main);
    oldEdit_ = InstallOlderOnD(tavr::Edit);
    constexpr std::uint64_t kLarge = 1ull << 40;
    DriveD(kLarge);
    ULARGE_INTEGER free{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(L"D:\\", nullptr, nullptr, &free));
    DriveD(kLarge - free.QuadPart + 4096);

    analytics_ = std::make_unique<analytics_test::SetupLogServer>();
    // The setup log's name leads to its server, the download server's to the packages.
    const std::string url = GetSetupLogUrl(false);
    const std::size_t host = url.find("://") + 3;
    SetSetting("/network/endpoints",
               "{\"" + url.substr(host, url.find('/', host) - host) + ":443\": \"127.0.0.1:" +
                   std::to_string(analytics_->Server().Port()) + "\", " + download_.Endpoint() + "}");
    StatImpl::Instance().InitStatistics(1, L"");
    StatImpl::Instance().WaitForInit();
  }
  void TearDown() override {
    StatImpl::Instance().Release();
    analytics_.reset();
    AutoUpdateRunTest::TearDown();
  }
  // Drive D: of `capacity` bytes; none: as much as the host has.
  void DriveD(std::optional<std::uint64_t> capacity) {
    SetSetting("/drives", R"([{"letter":"C","folder":"drive_c","type":"fixed"},
                              {"letter":"D","folder":"drive_d","type":"fixed")" +
                              (capacity ? ",\"capacity\":" + std::to_string(*capacity) : std::string()) +
                              "}]");
  }
  // The older version of the module installed to kFolder and recorded; answers its package.
  std::wstring InstallOlderOnD(tavr::ModulesConfiguration module) {
    const std::wstring path = CachedCopy(PackageName(module, kOlderVersion));
    const std::wstring properties =
        L"ADDLOCAL=ALL REBOOT=ReallySuppress INSTALL_FOLDER=\"" + std::wstring(kFolder) + L"\"";
    EXPECT_EQ(MsiInstallProductW(path.c_str(), properties.c_str()), ERROR_SUCCESS);
    RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(),
                                GetModulesInfo().at(module).name, path);
    return path;
  }
  // The run's analytics document as sent.
  nlohmann::json SentEvent() {
    StatImpl::Instance().Send(true);
    const std::vector<std::string> posts = analytics_->Posts();
    if (posts.empty()) return nlohmann::json();
    const auto document = nlohmann::json::parse(posts.back(), nullptr, false);
    return document.is_array() && !document.empty() ? document[0]["setup"]["event"] : nlohmann::json();
  }
  // The install records of `module` in the event.
  static std::vector<nlohmann::json> Installs(const nlohmann::json& event, const std::string& module) {
    std::vector<nlohmann::json> found;
    for (const auto& item : event.value("install", nlohmann::json::array()))
      if (item.value("name", "") == module) found.push_back(item);
    return found;
  }

  std::wstring oldMain_;
  std::wstring oldEdit_;
  std::unique_ptr<analytics_test::SetupLogServer> analytics_;
};

TEST_P(MainInstallFailureTest, TheRemovedChildComesBackOrIsNamed) {
  const MainFailureCase& c = GetParam();
  if (!c.editPackageKept) {
    ASSERT_TRUE(DeleteFileW(oldEdit_.c_str()));
  }
  NewAutoRun();
  Options::OptionsImpl::Instance().SetInstallFolder(kFolder);

  const auto updater = Make();
  RunToItsEnd(updater);
  EXPECT_EQ(EndBalloons(), (std::vector<Balloon_t>{Balloon_t::AutoUpdate, Balloon_t::AutoUpdate}));
  EXPECT_TRUE(updater->IsFailed());
  EXPECT_EQ(InstalledVersion(tavr::Main), kOlderVersion);
  EXPECT_NE(Property(L"main").find(L"D: disk"), std::wstring::npos) << winsim::ToUtf8(Property(L"main"));
  EXPECT_FALSE(PathFileExistsW(Cached(tavr::Main).c_str()));
  EXPECT_EQ(Recorded(tavr::Main), oldMain_);
  if (c.editPackageKept) {
    EXPECT_EQ(InstalledVersion(tavr::Edit), kOlderVersion);
    EXPECT_EQ(Recorded(tavr::Edit), oldEdit_);
    EXPECT_EQ(Property(L"edit"), L"");
  } else {
    EXPECT_FALSE(Installed(tavr::Edit));
    EXPECT_EQ(Property(L"edit"), L"The module was removed and could not be installed again.");
  }

  const nlohmann::json event = SentEvent();
  const nlohmann::json error = event.value("installerError", nlohmann::json::object());
  EXPECT_EQ(error.value("description", ""), "Install modules error.") << event.dump();
  EXPECT_EQ(error.value("exitCode", 0), static_cast<int>(InstallerExitCode::InstallModuleFail));
  const auto main = Installs(event, "main");
  ASSERT_EQ(main.size(), 1u) << event.dump();
  EXPECT_EQ(main[0].value("errorCode", 0), 16203);
  const auto edit = Installs(event, "edit");
  ASSERT_EQ(edit.size(), c.editPackageKept ? 0u : 1u) << event.dump();
  if (!c.editPackageKept) {
    EXPECT_EQ(edit[0].value("errorCode", 0), static_cast<int>(InstallerExitCode::InstallModuleFail));
  }
}

INSTANTIATE_TEST_SUITE_P(Children, MainInstallFailureTest,
                         ::testing::Values(MainFailureCase{"EditPutBack", true},
                                           MainFailureCase{"EditPackageGone", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing to do: the run ends at once, with no balloon for a user to answer.
TEST_F(AutoUpdateRunTest, NothingOutOfDateEndsTheRunAtOnce) {
  InstallBuilt(tavr::Main);
  NewAutoRun();
  const auto upToDate = Make();
  RunToItsEnd(upToDate);
  EXPECT_EQ(EndBalloons(), std::vector<Balloon_t>{});
  EXPECT_EQ(frame_->Closes(), 1);
  EXPECT_EQ(SettledRunOutcome(), std::optional<InstallerExitCode>(InstallerExitCode::ModuleUpToDate));
  EXPECT_EQ(Property(L"main"), L"");
  EXPECT_EQ(Downloads(), 0);
}

TEST_F(AutoUpdateRunTest, AQueryThatReachesNoServerFailsTheRun) {
  InstallOlder();
  SetSetting("/network/endpoints", "{}");
  NewAutoRun();
  const auto updater = Make();
  RunToItsEnd(updater, 1);
  EXPECT_EQ(EndBalloons(), std::vector<Balloon_t>{Balloon_t::Progress});
  EXPECT_EQ(SettledRunOutcome(), std::optional<InstallerExitCode>(InstallerExitCode::DownloadModuleFail));
  EXPECT_EQ(Property(L"main"), L"Update error. Cannot get out of date modules.");
  EXPECT_EQ(InstalledVersion(tavr::Main), kOlderVersion);
}

TEST_F(AutoUpdateRunTest, RunningApplicationsHandMainOverAndTheNextRunInstalls) {
  InstallOlder();
  NewAutoRun();
  appsRunning_ = true;
  const auto updater = Make();
  updater->DoWork();
  pageShown_.get_future().wait();
  // The handed-over run ends with no balloon after the one that told it began.
  EXPECT_TRUE(updater->Stop());
  EXPECT_EQ(closeApplicationsShown_, 1);
  EXPECT_TRUE(updater->IsCloseApplicationsShown());
  EXPECT_FALSE(updater->IsFailed());
  EXPECT_EQ(EndBalloons(), std::vector<Balloon_t>{Balloon_t::AutoUpdate});
  EXPECT_EQ(InstalledVersion(tavr::Main), kOlderVersion);

  // The page's NEXT: the stop of the wait above is forgotten, Main goes ahead.
  updater->Restart(false);
  ASSERT_TRUE(frame_->WaitForBalloons(3));
  EXPECT_EQ(EndBalloons(),
            (std::vector<Balloon_t>{Balloon_t::AutoUpdate, Balloon_t::AutoUpdate, Balloon_t::Completed}));
  EXPECT_FALSE(updater->IsCloseApplicationsShown());
  EXPECT_EQ(InstalledVersion(tavr::Main), kVersion);
  EXPECT_EQ(InstalledVersion(tavr::Edit), kVersion);
  EXPECT_EQ(closeApplicationsShown_, 1);
}

TEST_F(AutoUpdateRunTest, AStopWhileTheMainFrameClosesKeepsEveryLaterRunFromInstalling) {
  InstallOlder();
  NewAutoRun();
  const auto updater = Make();
  updater->Stop();
  frame_->SetClosing(true);
  updater->Restart(true);
  ASSERT_TRUE(frame_->WaitForBalloons(2));
  // Main's download fails at once: a download error, nothing fetched or installed.
  EXPECT_EQ(EndBalloons(), (std::vector<Balloon_t>{Balloon_t::AutoUpdate, Balloon_t::AutoUpdate}));
  EXPECT_EQ(Downloads(), 0);
  EXPECT_EQ(InstalledVersion(tavr::Main), kOlderVersion);
}

}  // namespace
}  // namespace TrelisInstaller
