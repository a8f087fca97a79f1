// The installation run of the presenter against a download server on the
// loopback, with signed module packages and a main window and view that
// record what they are told.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/msi.h>
#include <winsim/sync.h>
#include <winsim/testing/http_server.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>
#include <winsim/trust.h>

#include <boost/make_shared.hpp>

#include "DownloadServer.h"
#include "config/ModulesInfo.h"
#include "folders/ProductFolders.h"
#include "install/InstallPresenter.h"
#include "integration/ScheduledTask.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "pages/IMainFarme.h"
#include "registry/RegistryWrapper.h"
#include "settings/IInstallerSettings.h"
#include "update/UpdateMutex.h"
#include "version/InstallationRegistryKey.h"

namespace TrelisInstaller {
namespace {

class RecordingFrame : public IMainFarme {
 public:
  void EnableCloseButton(bool) override {}
  void SetVisible(bool visible) override { visible_ = visible; }
  void ShowBalloon(Balloon_t type) override {
    std::lock_guard lock(lock_);
    balloons_.push_back(static_cast<int>(type));
    changed_.notify_all();
  }
  void CloseBalloon() override {}
  HWND GetBalloonWindow() override { return nullptr; }
  boost::shared_ptr<IBalloonView> GetBalloonView() override { return {}; }
  bool IsBalloonShown() override { return false; }
  bool IsClosing() override { return false; }
  void SetBalloonError(std::wstring) override {}
  HWND GetWindow() override { return nullptr; }
  void Close() override { closed_ = true; }
  void Minimize(bool) override {}
  void ShowLogo() override {}
  void HideLogo() override {}
  void SetTopTextRole(std::wstring) override {}
  void SetCurrentModeLabel(const ModeLabelInfo& info) override {
    std::lock_guard lock(lock_);
    labels_.push_back(info.type);
  }
  void PauseActive(bool) override {}
  void Stop() override {}
  void SetOverlay(bool) override {}
  void SetAutoUpdater(boost::shared_ptr<AutoUpdater>) override {}
  bool InvokeRequired() override { return false; }
  void BeginInvoke(boost::function<void()> function) override { function(); }

  std::vector<int> Balloons() {
    std::lock_guard lock(lock_);
    return balloons_;
  }
  std::vector<int> Labels() {
    std::lock_guard lock(lock_);
    return labels_;
  }
  std::atomic<bool> visible_{true};
  std::atomic<bool> closed_{false};

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<int> balloons_;
  std::vector<int> labels_;
};

class RecordingView : public IInstallView {
 public:
  void SetCurrentModeLabel(const ModeLabelInfo& info) override {
    {
      std::lock_guard lock(lock_);
      modes_.push_back(info.type);
      if (info.installPercent > 100) overflow_ = true;
    }
    if (onMode) onMode(info.type);
  }
  // Called on the worker's thread with each progress mode.
  std::function<void(int)> onMode;
  void StopAll() override {}
  void ShowBalloon(Balloon_t) override {}
  void PauseActive(bool) override {}
  void CloseMainWindow() override { closed_ = true; }
  void OnRety() override {}

  std::vector<int> Modes() {
    std::lock_guard lock(lock_);
    return modes_;
  }
  std::atomic<bool> closed_{false};
  std::atomic<bool> overflow_{false};

 private:
  std::mutex lock_;
  std::vector<int> modes_;
};

constexpr const char* kVersion = "20.0.10.3187";

std::string PackageName(tavr::ModulesConfiguration module, const std::string& version = kVersion) {
  return winsim::ToUtf8(GetModulesInfo().at(module).prefix) + version + "-x64.msi";
}

// How the server offers a module's package.
struct Offer {
  std::string content;  // the built package served (name of the file in the build's packages)
  bool sign = true;
  bool tamper = false;  // a byte changed after signing
  int status = 200;
  // The server holds the transfer after this many bytes.
  std::uint64_t stallAfter = std::numeric_limits<std::uint64_t>::max();
};

class InstallPresenterTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    SetSetting("/network/isolated", "true");
    download_.Trust();
    winsim::trust::AddRoots(*winsim::hostfile::Read(SIGNING_ROOT));
    SetSetting("/network/endpoints", "{" + download_.Endpoint() + "}");
    for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR}) Serve(module, {PackageName(module)});
    auto& options = Options::OptionsImpl::Instance();
    options.SetModules(static_cast<tavr::ModulesConfiguration>(7));
    // The built packages carry the application's feature, not every one the run would choose.
    ModulePropertyMaps properties = options.GetModulesMsiProperties();
    properties[L"main"][L"ADDLOCAL"] = L"main_feature";
    options.SetModulesMsiProperties(properties);
  }
  void TearDown() override {
    presenter_.reset();
    if (Options::IsOptionsInitialised()) Options::OptionsImpl::Instance().Cleanup();
    MachineTest::TearDown();
  }

  // The module's URL leads to its package under the name of the right version.
  void Serve(tavr::ModulesConfiguration module, const Offer& offer) {
    const std::string name = PackageName(module);
    const std::string& arch = "x64";
    const std::string path = "/files/" + name;
    server_.Redirect("/" + arch + "/module/" + winsim::ToUtf8(GetModulesInfo().at(module).name), 302, path);
    const std::filesystem::path file = temp_.path() / name;
    std::filesystem::copy_file(std::string(QUORVEL_PACKAGES_DIR) + "/" + offer.content, file,
                               std::filesystem::copy_options::overwrite_existing);
    if (offer.sign) winsim::trust::SignFile(file, SIGNING_CERT, SIGNING_KEY, SIGNING_CHAIN);
    std::string bytes = *winsim::hostfile::Read(file);
    if (offer.tamper) bytes[bytes.size() / 2] ^= 0x5a;
    winsim::testing::TestHttpServer::Reply reply;
    reply.status = offer.status;
    reply.body = bytes;
    reply.stallAfter = offer.stallAfter;
    server_.Serve(path, reply);
  }

  InstallPresenter& Make(bool withView) {
    InstallPresenterHost host;
    host.getMainFrame = [this] { return frame_; };
    presenter_ = std::make_unique<InstallPresenter>(host);
    if (withView) presenter_->SetView(&view_);
    presenter_->InitModuleWorkers();
    return *presenter_;
  }

  static std::wstring Cached(tavr::ModulesConfiguration module) {
    return GetCommonFilesDir() + L"\\" + winsim::FromUtf8(PackageName(module));
  }
  static bool Installed(tavr::ModulesConfiguration module) {
    return IsUpgradeCodeInstalled(GetModulesInfo().at(module).x64UpgradeCode);
  }
  static std::wstring Recorded(tavr::ModulesConfiguration module) {
    std::wstring path;
    RegistryWrapper::LoadStringW(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(),
                                 GetModulesInfo().at(module).name, path);
    return path;
  }
  static void ExpectAllInstalled() {
    for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR}) {
      const std::wstring& name = GetModulesInfo().at(module).name;
      EXPECT_TRUE(Installed(module)) << winsim::ToUtf8(name) << ": "
                                     << winsim::ToUtf8(Options::OptionsImpl::Instance().GetProperty(name));
    }
  }
  int Downloads() const {
    int count = 0;
    for (const auto& request : server_.Received())
      if (request.method == "GET" && request.target.rfind("/files/", 0) == 0) ++count;
    return count;
  }

  installer_test::DownloadServer download_;
  winsim::testing::TestHttpServer& server_ = download_.server();
  winsim::testing::TempDir temp_;
  boost::shared_ptr<RecordingFrame> frame_ = boost::make_shared<RecordingFrame>();
  RecordingView view_;
  std::unique_ptr<InstallPresenter> presenter_;
};

TEST_F(InstallPresenterTest, AViewlessRunInstallsEachModuleAndARerunDownloadsNothing) {
  InstallPresenter& presenter = Make(false);
  for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR}) {
    EXPECT_EQ(presenter.DownloadModuleByIdAndInstall(module, false), InstallerExitCode::InstallModuleSuccess)
        << winsim::ToUtf8(Options::OptionsImpl::Instance().GetProperty(GetModulesInfo().at(module).name));
    EXPECT_TRUE(Installed(module));
    EXPECT_EQ(Recorded(module), Cached(module));
    EXPECT_FALSE(PathFileExistsW((Cached(module) + L".download").c_str()));
  }
  EXPECT_EQ(presenter.GetFailedModules(), 0u);
  EXPECT_EQ(presenter.GetActiveModules(), 0u);
  EXPECT_TRUE(presenter.IsMainInstalled());
  EXPECT_EQ(Downloads(), 3);
  EXPECT_EQ(Options::OptionsImpl::Instance().GetAppVersionText(), winsim::FromUtf8(kVersion));

  // The packages in place are reused; the same version installed counts as installed.
  InstallPresenter& again = Make(false);
  for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR})
    EXPECT_EQ(again.DownloadModuleByIdAndInstall(module, false), InstallerExitCode::InstallModuleSuccess);
  EXPECT_EQ(again.GetFailedModules(), 0u);
  EXPECT_EQ(Downloads(), 3);
}

TEST_F(InstallPresenterTest, TheSequenceInstallsMainBeforeTheOthersStartAndReportsProgress) {
  InstallPresenter& presenter = Make(true);
  presenter.RetryDownloadInstall();
  presenter.WaitForChecker();
  ExpectAllInstalled();
  EXPECT_EQ(presenter.GetFailedModules(), 0u);
  EXPECT_EQ(presenter.GetFailedModulesCount(), 0);
  // The checker finished the run: the main window went to the background after Main, then
  // closed or showed the completed run.
  EXPECT_FALSE(frame_->visible_);
  const std::vector<int> balloons = frame_->Balloons();
  EXPECT_TRUE(view_.closed_ || std::find(balloons.begin(), balloons.end(),
                                         static_cast<int>(Balloon_t::Completed)) != balloons.end());
  EXPECT_NE(std::find(balloons.begin(), balloons.end(), static_cast<int>(Balloon_t::GoInBackground)),
            balloons.end());
  EXPECT_EQ(std::find(balloons.begin(), balloons.end(), static_cast<int>(Balloon_t::Progress)),
            balloons.end());
  const std::vector<int> modes = view_.Modes();
  // The main module's install ended before the Edit install began.
  const auto lastMain = std::find(modes.rbegin(), modes.rend(), static_cast<int>(InstallingMain));
  const auto firstEdit = std::find(modes.begin(), modes.end(), static_cast<int>(InstallingEdit));
  ASSERT_NE(lastMain, modes.rend());
  ASSERT_NE(firstEdit, modes.end());
  EXPECT_LE(std::distance(modes.begin(), lastMain.base()), std::distance(modes.begin(), firstEdit));
  EXPECT_FALSE(view_.overflow_);
  const std::vector<int> labels = frame_->Labels();
  for (const int mode : {static_cast<int>(PreparingMain), static_cast<int>(InstalledMain),
                         static_cast<int>(InstalledEdit), static_cast<int>(InstalledOcr)})
    EXPECT_NE(std::find(labels.begin(), labels.end(), mode), labels.end()) << mode;
}

// A failing main package: the result, what is left under the package's
// name, the failed set and the user's text.
struct FailureCase {
  const char* name;
  Offer offer;
  InstallerExitCode result;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class InstallFailureTest : public InstallPresenterTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InstallFailureTest, TheMainModuleFailsAndNothingUnverifiedStays) {
  Serve(tavr::Main, GetParam().offer);
  InstallPresenter& presenter = Make(true);
  EXPECT_EQ(presenter.DownloadModuleByIdAndInstall(tavr::Main, false), GetParam().result);
  EXPECT_FALSE(Installed(tavr::Main));
  EXPECT_FALSE(PathFileExistsW(Cached(tavr::Main).c_str()));
  EXPECT_FALSE(PathFileExistsW((Cached(tavr::Main) + L".download").c_str()));
  EXPECT_EQ(Recorded(tavr::Main), L"");
  EXPECT_EQ(presenter.GetFailedModules(), static_cast<unsigned>(tavr::Main));
  EXPECT_EQ(presenter.GetActiveModules(), 0u);
  EXPECT_FALSE(presenter.IsMainInstalled());
  EXPECT_NE(Options::OptionsImpl::Instance().GetProperty(L"main"), L"");
  const std::vector<int> balloons = frame_->Balloons();
  EXPECT_NE(std::find(balloons.begin(), balloons.end(), static_cast<int>(Balloon_t::Progress)),
            balloons.end());

  // The sequence stops before Edit and OCR.
  presenter.DownloadAndInstallModules(flags_wrapper<unsigned>(7));
  presenter.StopAll();
  EXPECT_FALSE(Installed(tavr::Edit));
  EXPECT_FALSE(Installed(tavr::OCR));
}

INSTANTIATE_TEST_SUITE_P(
    Packages, InstallFailureTest,
    ::testing::Values(
        FailureCase{
            "NotFound", {PackageName(tavr::Main), true, false, 404}, InstallerExitCode::DownloadModuleFail},
        FailureCase{"Tampered", {PackageName(tavr::Main), true, true}, InstallerExitCode::ModuleBadSign},
        FailureCase{"Unsigned", {PackageName(tavr::Main), false}, InstallerExitCode::ModuleBadSign},
        FailureCase{"OtherVersionInside",
                    {PackageName(tavr::Main, "20.0.9.1")},
                    InstallerExitCode::ModuleVersionNotMatch}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallPresenterTest, AStopEndsTheRunAndARetryInstallsEverything) {
  InstallPresenter& presenter = Make(true);
  presenter.StopAll();
  EXPECT_EQ(presenter.DownloadModuleByIdAndInstall(tavr::Main, false), InstallerExitCode::Cancel);
  presenter.DownloadAndInstallModules(flags_wrapper<unsigned>(7));
  EXPECT_FALSE(Installed(tavr::Main));
  EXPECT_EQ(Downloads(), 0);

  presenter.RetryDownloadInstall();
  presenter.WaitForChecker();
  ExpectAllInstalled();
  EXPECT_EQ(presenter.GetFailedModules(), 0u);
}

// A stop in each phase: the module ends cancelled, nothing stays under the
// package's name, and a retry installs every module.
class StopPhaseTest : public InstallPresenterTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopPhaseTest, AStopEndsTheModuleCancelledAndARetryInstallsAll) {
  // A transfer held half way reports its progress and waits there.
  if (GetParam() == DownloadingMain) Serve(tavr::Main, {PackageName(tavr::Main), true, false, 200, 4000});
  InstallPresenter& presenter = Make(true);
  bool stopped = false;
  view_.onMode = [&](int mode) {
    if (mode != GetParam() || stopped) return;
    stopped = true;
    presenter.StopAll();
  };
  EXPECT_EQ(presenter.DownloadModuleByIdAndInstall(tavr::Main, false), InstallerExitCode::Cancel);
  EXPECT_TRUE(stopped);
  view_.onMode = nullptr;
  EXPECT_FALSE(Installed(tavr::Main));
  EXPECT_FALSE(PathFileExistsW((Cached(tavr::Main) + L".download").c_str()));
  if (GetParam() == DownloadingMain) {
    EXPECT_FALSE(PathFileExistsW(Cached(tavr::Main).c_str()));
  }
  EXPECT_EQ(presenter.GetFailedModules(), 0u);
  EXPECT_FALSE(presenter.IsMainInstalled());

  Serve(tavr::Main, {PackageName(tavr::Main)});
  presenter.RetryDownloadInstall();
  presenter.WaitForChecker();
  ExpectAllInstalled();
  EXPECT_EQ(presenter.GetFailedModules(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Phases, StopPhaseTest,
                         ::testing::Values(static_cast<int>(DownloadingMain),
                                           static_cast<int>(InstallingMain)),
                         [](const auto& info) {
                           return info.param == DownloadingMain ? "Download" : "Install";
                         });

TEST_F(InstallPresenterTest, AFailedRunShowsTheProgressPopupWithTheFailure) {
  Serve(tavr::Edit, {PackageName(tavr::Edit), false});
  InstallPresenter& presenter = Make(true);
  presenter.RetryDownloadInstall();
  presenter.WaitForChecker();
  EXPECT_TRUE(Installed(tavr::Main));
  EXPECT_FALSE(Installed(tavr::Edit));
  EXPECT_TRUE(Installed(tavr::OCR)) << "a failed Edit does not stop OCR";
  EXPECT_EQ(presenter.GetFailedModules(), static_cast<unsigned>(tavr::Edit));
  EXPECT_EQ(presenter.GetFailedModulesCount(), 1);
  EXPECT_NE(Options::OptionsImpl::Instance().GetProperty(L"edit"), L"");
  const std::vector<int> balloons = frame_->Balloons();
  EXPECT_NE(std::find(balloons.begin(), balloons.end(), static_cast<int>(Balloon_t::Progress)),
            balloons.end());
  EXPECT_FALSE(view_.closed_);
}

TEST_F(InstallPresenterTest, AnUpdateLockHeldElsewhereEndsTheRunFailed) {
  // Another installer process holds the lock.
  const HANDLE other = CreateMutexW(nullptr, TRUE, GetUpdateMutexName().c_str());
  ASSERT_NE(other, nullptr);
  InstallPresenter& presenter = Make(true);
  presenter.DownloadInstall();
  presenter.WaitForChecker();
  EXPECT_FALSE(Installed(tavr::Main));
  EXPECT_EQ(Downloads(), 0);
  EXPECT_NE(presenter.GetFailedModules(), 0u);
  const std::vector<int> balloons = frame_->Balloons();
  EXPECT_EQ(balloons, std::vector<int>{static_cast<int>(Balloon_t::Failed)});
  CloseHandle(other);
}

TEST_F(InstallPresenterTest, ARunEndedBeforeItsRegistrationIsCompletedByTheNext) {
  // A run installed and recorded the main module, then ended.
  const std::wstring package = Cached(tavr::Main);
  WriteFile(package,
            *winsim::hostfile::Read(std::string(QUORVEL_PACKAGES_DIR) + "/" + PackageName(tavr::Main)));
  ASSERT_EQ(MsiInstallProductW(package.c_str(), L"ADDLOCAL=main_feature REBOOT=ReallySuppress"),
            ERROR_SUCCESS);
  RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), L"main", package);
  ASSERT_FALSE(HasTask());
  ASSERT_FALSE(PathFileExistsW(GetAppConfigPath().c_str()));

  Options::OptionsImpl::Instance().SetModules(tavr::Main);
  InstallPresenter& presenter = Make(true);
  presenter.RetryDownloadInstall();
  presenter.WaitForChecker();
  EXPECT_EQ(Downloads(), 0);
  EXPECT_TRUE(HasTask());
  EXPECT_TRUE(PathFileExistsW(GetAppConfigPath().c_str()));
  EXPECT_EQ(presenter.GetFailedModules(), 0u);
}

TEST_F(InstallPresenterTest, ThePresenterGoesMidRunWithoutLeavingAThread) {
  InstallPresenter& presenter = Make(true);
  presenter.DownloadModulesWithMainWait(flags_wrapper<unsigned>(6));
  presenter.RetryDownloadInstall();
  presenter_.reset();  // stops the run and joins every thread
  SUCCEED();
}

}  // namespace
}  // namespace TrelisInstaller
