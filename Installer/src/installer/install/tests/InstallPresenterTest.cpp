// The installation run of the presenter against a download server on the
// loopback, with signed module packages and a main window and view that
// record what they are told.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/input_idle.h>
#include <winsim/machine.h>
#include <winsim/msi.h>
#include <winsim/process.h>
#include <winsim/sync.h>
#include <winsim/testing/http_server.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/pki.h>
#include <winsim/text.h>
#include <winsim/trust.h>

#include <boost/make_shared.hpp>

#include "DownloadServer.h"
#include "InstallerRun.h"
#include "RecordingViews.h"
#include "config/ModulesInfo.h"
#include "folders/ProductFolders.h"
#include "install/InstallPresenter.h"
#include "install/PackageRecord.h"
#include "integration/ScheduledTask.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "pages/IMainFarme.h"
#include "registry/RegistryWrapper.h"
#include "removal/EditionTable.h"
#include "removal/PrevProductRemover.h"
#include "removal/ProductRemover.h"
#include "removal/tests/EditionInstaller.h"
#include "settings/IInstallerSettings.h"
#include "update/UpdateMutex.h"
#include "version/InstallationRegistryKey.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {
namespace {

constexpr const char* kVersion = "20.0.10.3187";

std::string PackageName(tavr::ModulesConfiguration module, const std::string& version = kVersion) {
  return winsim::ToUtf8(GetModulesInfo().at(module).prefix) + version + "-x64.msi";
}

// Half the bytes of a built package: a transfer held there has reported its progress.
std::uint64_t HalfOf(const std::string& package) {
  return std::filesystem::file_size(std::string(QUORVEL_PACKAGES_DIR) + "/" + package) / 2;
}

// How the server offers a module's package.
struct Offer {
  std::string content;  // the built package served (name of the file in the build's packages)
  bool sign = true;
  bool tamper = false;  // a byte changed after signing
  int status = 200;
  // The server holds the transfer after this many bytes.
  std::uint64_t stallAfter = std::numeric_limits<std::uint64_t>::max();
  // Signed by a publisher the machine trusts that is not the product's maker.
  bool otherPublisher = false;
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
    properties[L"main"][L"ADDLOCAL"] = L"product_feature";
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
    if (offer.otherPublisher) {
      winsim::testing::TestPki pki;
      const auto root = pki.Root("other-root", "/CN=Other Publisher Root");
      const auto signer = pki.Issue(
          "other", root, winsim::testing::CertificateRequest("/CN=Other Publisher").Usage("codeSigning"));
      winsim::trust::AddRoots(*winsim::hostfile::Read(root.certificate));
      winsim::trust::SignFile(file, signer.certificate, signer.key);
    } else if (offer.sign) {
      winsim::trust::SignFile(file, SIGNING_CERT, SIGNING_KEY, SIGNING_CHAIN);
    }
    std::string bytes = *winsim::hostfile::Read(file);
    if (offer.tamper) bytes[bytes.size() / 2] ^= 0x5a;
    winsim::testing::TestHttpServer::Reply reply;
    reply.status = offer.status;
    reply.body = bytes;
    reply.stallAfter = offer.stallAfter;
    server_.Serve(path, reply);
  }

  // Changes the machine once the options' feature detection, which reads the
  // machine on a thread the options start, has ended: the process's machine
  // never changes under a running thread.
  void ChangeMachine(const std::string& pointer, const std::string& jsonText) {
    auto& options = Options::OptionsImpl::Instance();
    options.GetAvailableFeaturesOfMainModule();
    options.GetAvailableFeaturesOfCreateModule();
    SetSetting(pointer, jsonText);
  }

  InstallPresenter& Make(bool withView) {
    InstallPresenterHost host;
    host.getMainFrame = [this] { return frame_; };
    host.isUpdating = [this] { return updating_.load(); };
    presenter_ = std::make_unique<InstallPresenter>(host);
    if (withView) presenter_->SetView(&view_);
    presenter_->InitModuleWorkers();
    return *presenter_;
  }

  // The data folder a link to another folder, where a file of the module's package name stands; that file.
  std::filesystem::path LinkDataFolder(tavr::ModulesConfiguration module) {
    return installer_test::LinkFolderElsewhere(GetCommonFilesDir(), PackageName(module));
  }
  // The data folder is swapped for a link to another folder the moment the signature of Main's package
  // there is found valid; the other folder holds a validly signed copy of the package, which answers.
  std::filesystem::path SwapDataFolderAfterTheCheck() {
    const std::wstring elsewhere = GetCommonFilesDir() + L" elsewhere";
    const std::filesystem::path copy =
        winsim::Machine::Current().HostPath(elsewhere + L"\\" + winsim::FromUtf8(PackageName(tavr::Main)));
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(temp_.path() / PackageName(tavr::Main), copy);
    ChangeMachine("/traps/swapForLink",
                  nlohmann::json::array({{{"folder", winsim::ToUtf8(GetCommonFilesDir())},
                                          {"target", winsim::ToUtf8(elsewhere)},
                                          {"afterSignatureOf", winsim::ToUtf8(Cached(tavr::Main))}}})
                      .dump());
    return copy;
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
  // The questions for the name behind a module's URL.
  int NameQuestions(tavr::ModulesConfiguration module) const {
    const std::string target = "/x64/module/" + winsim::ToUtf8(GetModulesInfo().at(module).name);
    int count = 0;
    for (const auto& request : server_.Received())
      if (request.method == "HEAD" && request.target == target) ++count;
    return count;
  }

  installer_test::DownloadServer download_;
  winsim::testing::TestHttpServer& server_ = download_.server();
  winsim::testing::TempDir temp_;
  boost::shared_ptr<RecordingFrame> frame_ = boost::make_shared<RecordingFrame>();
  RecordingView view_;
  std::unique_ptr<InstallPresenter> presenter_;
  std::atomic<bool> updating_{false};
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
  // The answer that named Main's download also tells the install what is out of date.
  EXPECT_EQ(NameQuestions(tavr::Main), 1);
  EXPECT_EQ(Options::OptionsImpl::Instance().GetAppVersionText(), winsim::FromUtf8(kVersion));

  // The packages in place are reused; the same version installed counts as installed.
  InstallPresenter& again = Make(false);
  for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR})
    EXPECT_EQ(again.DownloadModuleByIdAndInstall(module, false), InstallerExitCode::InstallModuleSuccess);
  EXPECT_EQ(again.GetFailedModules(), 0u);
  EXPECT_EQ(Downloads(), 3);
}

// What others could do to a package while its install runs: the Windows errors of an open for writing, a
// rename and a deletion, and whether an open for reading with read sharing (as the installer service
// opens it) succeeded.
struct PackageTries {
  DWORD write = ERROR_SUCCESS;
  DWORD rename = ERROR_SUCCESS;
  DWORD remove = ERROR_SUCCESS;
  bool read = false;
};

PackageTries TryPackage(const std::wstring& package) {
  const auto error = [](bool done) { return done ? ERROR_SUCCESS : GetLastError(); };
  PackageTries tries;
  const HANDLE writer =
      CreateFileW(package.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  tries.write = error(writer != INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  tries.rename = error(MoveFileExW(package.c_str(), (package + L".aside").c_str(), 0));
  tries.remove = error(DeleteFileW(package.c_str()));
  const HANDLE reader = CreateFileW(package.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  tries.read = reader != INVALID_HANDLE_VALUE;
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  return tries;
}

TEST_F(InstallPresenterTest, TheSequenceInstallsMainBeforeTheOthersStartAndReportsProgress) {
  InstallPresenter& presenter = Make(true);
  // While Main installs, its package is held from its check: readable, but nobody writes, renames or
  // deletes it.
  std::optional<PackageTries> duringTheInstall;
  view_.onMode = [&](int mode) {
    if (mode == InstallingMain && !duringTheInstall) duringTheInstall = TryPackage(Cached(tavr::Main));
  };
  presenter.RetryDownloadInstall();
  presenter.WaitForChecker();
  view_.onMode = nullptr;
  ASSERT_TRUE(duringTheInstall);
  EXPECT_EQ(duringTheInstall->write, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(duringTheInstall->rename, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(duringTheInstall->remove, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(duringTheInstall->read);
  // Once the install returned, the package is held no longer.
  const HANDLE writer = CreateFileW(Cached(tavr::Main).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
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

// What a user who may change the data folder did to it.
enum class DataFolder {
  AsItIs,
  // A link to another folder, where a file of the package's name stands.
  Linked,
  // Swapped for such a link just after the package's signature was found valid; the file there is a
  // validly signed copy of the package.
  SwappedAfterTheCheck,
};

// A failing main package: the result, what is left under the package's
// name, the failed set and the user's text.
struct FailureCase {
  const char* name;
  Offer offer;
  InstallerExitCode result;
  DataFolder dataFolder = DataFolder::AsItIs;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class InstallFailureTest : public InstallPresenterTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InstallFailureTest, TheMainModuleFailsAndNothingUnverifiedStays) {
  // A transfer that stops moving ends after a second of silence.
  ChangeMachine("/network/stallSeconds", "1");
  Serve(tavr::Main, GetParam().offer);
  const DataFolder dataFolder = GetParam().dataFolder;
  const std::filesystem::path elsewhere = dataFolder == DataFolder::Linked ? LinkDataFolder(tavr::Main)
                                          : dataFolder == DataFolder::SwappedAfterTheCheck
                                              ? SwapDataFolderAfterTheCheck()
                                              : "";
  const std::optional<std::string> planted = winsim::hostfile::Read(elsewhere);
  InstallPresenter& presenter = Make(true);
  EXPECT_EQ(presenter.DownloadModuleByIdAndInstall(tavr::Main, false), GetParam().result);
  EXPECT_FALSE(Installed(tavr::Main));
  // A file a link leads to stays as it was.
  if (dataFolder != DataFolder::AsItIs) {
    EXPECT_EQ(winsim::hostfile::Read(elsewhere), planted);
  }
  if (dataFolder == DataFolder::SwappedAfterTheCheck) {
    EXPECT_TRUE(
        std::filesystem::exists(winsim::Machine::Current().HostPath(GetCommonFilesDir() + L".moved")));
    EXPECT_FALSE(std::filesystem::exists(winsim::Machine::Current().HostPath(
        GetCommonFilesDir() + L".moved\\" + winsim::FromUtf8(PackageName(tavr::Main)))));
  } else if (dataFolder == DataFolder::AsItIs) {
    EXPECT_FALSE(PathFileExistsW(Cached(tavr::Main).c_str()));
  }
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
        FailureCase{"NotFoundInALinkedDataFolder",
                    {PackageName(tavr::Main), true, false, 404},
                    InstallerExitCode::DownloadModuleFail,
                    DataFolder::Linked},
        FailureCase{"SwappedAfterItsCheck",
                    {PackageName(tavr::Main)},
                    InstallerExitCode::ModuleBadSign,
                    DataFolder::SwappedAfterTheCheck},
        FailureCase{"Tampered", {PackageName(tavr::Main), true, true}, InstallerExitCode::ModuleBadSign},
        FailureCase{"Unsigned", {PackageName(tavr::Main), false}, InstallerExitCode::ModuleBadSign},
        FailureCase{
            "OtherPublisher",
            {PackageName(tavr::Main), true, false, 200, std::numeric_limits<std::uint64_t>::max(), true},
            InstallerExitCode::ModuleBadSign},
        FailureCase{"OtherVersionInside",
                    {PackageName(tavr::Main, "20.0.9.1")},
                    InstallerExitCode::ModuleVersionNotMatch},
        FailureCase{"Stalled",
                    {PackageName(tavr::Main), true, false, 200, HalfOf(PackageName(tavr::Main))},
                    InstallerExitCode::DownloadModuleFail}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused package goes through the data folder: with that folder a link to another, nothing there goes,
// and the record is undone all the same.
TEST_F(InstallPresenterTest, ARefusedPackageOfALinkedDataFolderLeavesTheLinksTargetAlone) {
  const std::filesystem::path elsewhere = LinkDataFolder(tavr::Main);
  FetchedPackage(L"main", Cached(tavr::Main)).Forget();
  EXPECT_EQ(winsim::hostfile::Read(elsewhere), "not a package");
  EXPECT_EQ(Recorded(tavr::Main), L"");
}

TEST_F(InstallPresenterTest, AStopWhileTheServerNamesThePackageCancelsTheModule) {
  // The server takes the name query and never answers it.
  winsim::testing::TestHttpServer::Reply silent;
  silent.hang = true;
  server_.Serve("/x64/module/main", silent);
  InstallPresenter& presenter = Make(true);
  std::thread stop;
  server_.OnRequest([&](const winsim::testing::TestHttpServer::Request& request) {
    if (request.target == "/x64/module/main" && !stop.joinable())
      stop = std::thread([&presenter] { presenter.StopAll(); });
  });
  EXPECT_EQ(presenter.DownloadModuleByIdAndInstall(tavr::Main, false), InstallerExitCode::Cancel);
  ASSERT_TRUE(stop.joinable());
  stop.join();
  server_.OnRequest(nullptr);
  EXPECT_FALSE(Installed(tavr::Main));
  EXPECT_EQ(presenter.GetFailedModules(), 0u) << "a cancelled module did not fail";
  EXPECT_FALSE(PathFileExistsW(Cached(tavr::Main).c_str()));
  EXPECT_FALSE(PathFileExistsW((Cached(tavr::Main) + L".download").c_str()));
}

TEST_F(InstallPresenterTest, EarlierEditionsStayUntilTheMainModuleIsInstalled) {
  RemovalTool::testing::InstallEdition(RemovalTool::EditionId::Q2012);
  const auto installed = [] {
    return RemovalTool::CreateProductRemover(pdfproducts::ProductID::Quorvel2012)->IsInstalled();
  };
  ASSERT_TRUE(installed());
  IPrevProductRemover& finder = GetPrevProductRemover();
  finder.StartGatheringProducts();
  ASSERT_TRUE(finder.HasProducts());
  finder.SelectProduct(pdfproducts::ProductID::Quorvel2012, true);
  finder.ConfirmSelection();

  Serve(tavr::Main, {PackageName(tavr::Main), true, true});
  InstallPresenter& presenter = Make(true);
  EXPECT_EQ(presenter.DownloadModuleByIdAndInstall(tavr::Main, false), InstallerExitCode::ModuleBadSign);
  EXPECT_TRUE(installed()) << "a failed main module keeps the earlier edition";

  Serve(tavr::Main, {PackageName(tavr::Main)});
  InstallPresenter& again = Make(true);
  EXPECT_EQ(again.DownloadModuleByIdAndInstall(tavr::Main, false), InstallerExitCode::InstallModuleSuccess);
  EXPECT_FALSE(installed()) << "the installed main module replaces it";
}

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
  if (GetParam() == DownloadingMain)
    Serve(tavr::Main, {PackageName(tavr::Main), true, false, 200, HalfOf(PackageName(tavr::Main))});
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

TEST_F(InstallPresenterTest, AnUpdateRunWithNothingNewerShowsTheCompletedRun) {
  InstallPresenter& first = Make(false);
  for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR})
    ASSERT_EQ(first.DownloadModuleByIdAndInstall(module, false), InstallerExitCode::InstallModuleSuccess);
  const int downloads = Downloads();
  auto& options = Options::OptionsImpl::Instance();
  options.SetExtraMode(Options::ExtraMode_t::Update);
  updating_ = true;
  frame_ = boost::make_shared<RecordingFrame>();
  InstallPresenter& presenter = Make(true);
  presenter.RetryDownloadInstall();
  presenter.WaitForChecker();
  EXPECT_EQ(Downloads(), downloads);
  const std::vector<int> balloons = frame_->Balloons();
  EXPECT_EQ(balloons, std::vector<int>{static_cast<int>(Balloon_t::Completed)});
  EXPECT_EQ(options.GetExtraMode(), Options::ExtraMode_t::Plain);
  EXPECT_EQ(presenter.GetFailedModules(), 0u);
  EXPECT_TRUE(view_.closed_) << "the checker of a run that is no update closes the window";
}

TEST_F(InstallPresenterTest, APackageNameHeldOpenFailsTheModuleAndLeavesNoWorkingFile) {
  // Another program holds a stale file under the package's name, sharing nothing.
  WriteFile(Cached(tavr::Main), "stale");
  const HANDLE held =
      CreateFileW(Cached(tavr::Main).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  InstallPresenter& presenter = Make(true);
  EXPECT_EQ(presenter.DownloadModuleByIdAndInstall(tavr::Main, false), InstallerExitCode::DownloadModuleFail);
  CloseHandle(held);
  EXPECT_FALSE(Installed(tavr::Main));
  EXPECT_EQ(presenter.GetFailedModules(), static_cast<unsigned>(tavr::Main));
  EXPECT_EQ(Recorded(tavr::Main), L"");
  EXPECT_NE(Options::OptionsImpl::Instance().GetProperty(L"main"), L"");
  EXPECT_FALSE(PathFileExistsW((Cached(tavr::Main) + L".download").c_str()));
}

TEST_F(InstallPresenterTest, AFullDiskIsNamedToTheUser) {
  ChangeMachine("/drives", R"([{"letter":"C","folder":"drive_c","type":"fixed"},
                            {"letter":"D","folder":"drive_d","type":"fixed","capacity":100}])");
  std::filesystem::create_directories(root() / "drive_d");
  Options::OptionsImpl::Instance().SetInstallFolder(L"D:\\Apps\\Quorvel 20");
  InstallPresenter& presenter = Make(true);
  EXPECT_EQ(presenter.DownloadModuleByIdAndInstall(tavr::Main, false), InstallerExitCode::InstallModuleFail);
  EXPECT_FALSE(Installed(tavr::Main));
  EXPECT_EQ(presenter.GetFailedModules(), static_cast<unsigned>(tavr::Main));
  const std::wstring text = Options::OptionsImpl::Instance().GetProperty(L"main");
  EXPECT_NE(text.find(L"D: disk"), std::wstring::npos) << winsim::ToUtf8(text);
}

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
  ASSERT_EQ(MsiInstallProductW(package.c_str(), L"ADDLOCAL=product_feature REBOOT=ReallySuppress"),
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

// The package the installation record names for an installed, current main
// module whose registration a run left out: as signed, gone, changed since,
// or replaced by a signed package of another version.
enum class RecordedPackage { Signed, Missing, Tampered, OtherVersionInside };

const char* RowName(RecordedPackage row) {
  switch (row) {
    case RecordedPackage::Signed:
      return "GoodPackage";
    case RecordedPackage::Missing:
      return "MissingPackage";
    case RecordedPackage::Tampered:
      return "TamperedPackage";
    case RecordedPackage::OtherVersionInside:
      return "OtherVersionInside";
  }
  return "";
}

void PrintTo(RecordedPackage row, std::ostream* os) {
  *os << RowName(row);
}

class RecordedPackageTest : public InstallPresenterTest,
                            public ::testing::WithParamInterface<RecordedPackage> {};

TEST_P(RecordedPackageTest, TheRegistrationIsCompletedAndOnlyAVerifiedPackageNamesTheVersion) {
  const std::wstring package = Cached(tavr::Main);
  WriteFile(package,
            *winsim::hostfile::Read(std::string(QUORVEL_PACKAGES_DIR) + "/" + PackageName(tavr::Main)));
  winsim::trust::SignFile(Host(package), SIGNING_CERT, SIGNING_KEY, SIGNING_CHAIN);
  ASSERT_EQ(MsiInstallProductW(package.c_str(), L"ADDLOCAL=product_feature REBOOT=ReallySuppress"),
            ERROR_SUCCESS);
  RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), L"main", package);
  if (GetParam() == RecordedPackage::Missing) {
    ASSERT_TRUE(DeleteFileW(package.c_str()));
  } else if (GetParam() == RecordedPackage::Tampered) {
    std::string bytes = *winsim::hostfile::Read(Host(package));
    bytes[bytes.size() / 2] ^= 0x5a;
    WriteFile(package, bytes);
  } else if (GetParam() == RecordedPackage::OtherVersionInside) {
    WriteFile(package, *winsim::hostfile::Read(std::string(QUORVEL_PACKAGES_DIR) + "/" +
                                               PackageName(tavr::Main, "20.0.9.1")));
    winsim::trust::SignFile(Host(package), SIGNING_CERT, SIGNING_KEY, SIGNING_CHAIN);
  }

  Options::OptionsImpl::Instance().SetModules(tavr::Main);
  InstallPresenter& presenter = Make(true);
  presenter.RetryDownloadInstall();
  presenter.WaitForChecker();
  EXPECT_TRUE(Installed(tavr::Main));
  EXPECT_EQ(Downloads(), 0);
  EXPECT_EQ(presenter.GetFailedModules(), 0u);
  EXPECT_TRUE(HasTask());
  EXPECT_TRUE(PathFileExistsW(GetAppConfigPath().c_str()));
  EXPECT_EQ(WebDownloaderData::Instance().GetAppVersion(),
            GetParam() == RecordedPackage::Signed ? winsim::FromUtf8(kVersion) : L"");
}

INSTANTIATE_TEST_SUITE_P(Records, RecordedPackageTest,
                         ::testing::Values(RecordedPackage::Signed, RecordedPackage::Missing,
                                           RecordedPackage::Tampered, RecordedPackage::OtherVersionInside),
                         [](const auto& info) { return std::string(RowName(info.param)); });

TEST_F(InstallPresenterTest, ThePresenterGoesMidRunWithoutLeavingAThread) {
  InstallPresenter& presenter = Make(true);
  presenter.DownloadModulesWithMainWait(flags_wrapper<unsigned>(6));
  presenter.RetryDownloadInstall();
  presenter_.reset();  // stops the run and joins every thread
  SUCCEED();
}

// The presenter in a program of its own, run as the installer is: a row
// gives the server's offer of the main package, the probe's switches and
// what the run must leave.
struct ProbeCase {
  const char* name;
  Offer main;
  const wchar_t* switches;
  bool installed;  // every module
  unsigned failed;
  int balloon;  // shown by the run; -1 for none required
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.name;
}

// The probe run as the installer is, with the presenter's own switches.
class ProbeRunTest : public InstallPresenterTest {
 protected:
  nlohmann::json RunProbe(const std::wstring& switches) {
    const std::wstring probe = L"C:\\inst\\Quorvel20.exe";
    std::filesystem::create_directories(Host(L"C:\\inst"));
    std::filesystem::copy_file(INSTALL_PROBE, Host(probe), std::filesystem::copy_options::overwrite_existing);
    int code = -1;
    const std::string out = installer_test::Winsim(
        {"run", winsim::ToUtf8(L"\"" + probe + L"\" /probe-addlocal=product_feature " + switches)}, &code);
    EXPECT_EQ(code, 0) << out;
    const auto start = out.rfind("\n{");
    return nlohmann::json::parse(out.substr(start == std::string::npos ? 0 : start + 1));
  }
};

class InstallProbeTest : public ProbeRunTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(InstallProbeTest, TheRunLeavesWhatItsRowSays) {
  const ProbeCase& c = GetParam();
  Serve(tavr::Main, c.main);
  const nlohmann::json out = RunProbe(c.switches);
  for (const char* module : {"main", "edit", "ocr"})
    EXPECT_EQ(out["installed"][module], c.installed) << module;
  EXPECT_EQ(out["failed"], c.failed) << out.dump();
  EXPECT_EQ(out["active"], 0u);
  if (c.balloon >= 0) {
    EXPECT_NE(std::find(out["balloons"].begin(), out["balloons"].end(), c.balloon), out["balloons"].end())
        << out.dump();
  }
  if (c.installed) {
    for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR})
      EXPECT_EQ(out["recorded"][winsim::ToUtf8(GetModulesInfo().at(module).name)],
                winsim::ToUtf8(Cached(module)));
    EXPECT_TRUE(out["task"]);
    // The entry names the installed copy, which a viewless run's caller makes.
    if (std::wstring(c.switches).find(L"viewless") == std::wstring::npos) {
      EXPECT_TRUE(out["entry"]);
    }
  } else {
    EXPECT_EQ(out["recorded"]["main"], "");
    EXPECT_FALSE(PathFileExistsW(Cached(tavr::Main).c_str()));
  }
  if (c.failed) {
    EXPECT_NE(out["texts"]["main"], "");
  }
  EXPECT_FALSE(PathFileExistsW((Cached(tavr::Main) + L".download").c_str()));
}

const Offer kGood{PackageName(tavr::Main)};

INSTANTIATE_TEST_SUITE_P(
    Rows, InstallProbeTest,
    ::testing::Values(
        ProbeCase{"AFreshMachine", kGood, L"", true, 0, static_cast<int>(Balloon_t::GoInBackground)},
        ProbeCase{"AViewlessRun", kGood, L"/probe-run=viewless", true, 0, -1},
        ProbeCase{"MainNotFound", {PackageName(tavr::Main), true, false, 404}, L"", false, 1, 0},
        ProbeCase{"MainTampered", {PackageName(tavr::Main), true, true}, L"", false, 1, 0},
        ProbeCase{"MainUnsigned", {PackageName(tavr::Main), false}, L"", false, 1, 0},
        ProbeCase{"MainOfAnotherVersion", {PackageName(tavr::Main, "20.0.9.1")}, L"", false, 1, 0},
        ProbeCase{"AStopWhileDownloading",
                  {PackageName(tavr::Main), true, false, 200, HalfOf(PackageName(tavr::Main))},
                  L"/probe-stop-mode=1",
                  false,
                  0,
                  -1},
        ProbeCase{"AStopWhileInstallingThenARetry", kGood, L"/probe-stop-mode=4 /probe-retry", true, 0, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// A module deselected in a run is removed after the product's running
// application was asked to close; the application's answer decides.
struct CloseStepCase {
  const char* name;
  const char* application;  // machine.json "/programs" entry of the application
  bool removed;             // the deselected module, and the application with it
};

void PrintTo(const CloseStepCase& c, std::ostream* os) {
  *os << c.name;
}

class UninstallCloseStepTest : public ProbeRunTest, public ::testing::WithParamInterface<CloseStepCase> {
 protected:
  void InstallPackage(tavr::ModulesConfiguration module) const {
    const std::wstring package = L"C:\\packages\\" + winsim::FromUtf8(PackageName(module));
    WriteFile(package,
              *winsim::hostfile::Read(std::string(QUORVEL_PACKAGES_DIR) + "/" + PackageName(module)));
    ASSERT_EQ(MsiInstallProductW(package.c_str(), L"ADDLOCAL=ALL REBOOT=ReallySuppress"), ERROR_SUCCESS);
  }
};

TEST_P(UninstallCloseStepTest, TheApplicationsAnswerDecidesTheRemoval) {
  const CloseStepCase& c = GetParam();
  const std::wstring application = L"C:\\Program Files\\Quorvel 20\\quorvel.exe";
  ChangeMachine("/programs",
                nlohmann::json{{winsim::ToUtf8(application), nlohmann::json::parse(c.application)}}.dump());
  InstallPackage(tavr::Main);
  InstallPackage(tavr::Edit);
  // The user runs the installed application.
  winsim::process::LaunchOptions start;
  start.commandLine = L"\"" + application + L"\"";
  start.elevated = false;
  const HANDLE running = winsim::process::Launch(start);
  ASSERT_NE(running, nullptr);
  ASSERT_EQ(WaitForInputIdle(running, 20000), 0u);

  // The last removal may outlast the run's checker: the machine tells once the probe ended.
  RunProbe(L"/probe-modules=1");
  EXPECT_TRUE(Installed(tavr::Main));
  EXPECT_EQ(Installed(tavr::Edit), !c.removed);
  EXPECT_EQ(WaitForSingleObject(running, c.removed ? 20000 : 0),
            static_cast<DWORD>(c.removed ? WAIT_OBJECT_0 : WAIT_TIMEOUT));
  TerminateProcess(running, 0);
  CloseHandle(running);
}

INSTANTIATE_TEST_SUITE_P(Answers, UninstallCloseStepTest,
                         ::testing::Values(CloseStepCase{"TheApplicationCloses", "{}", true},
                                           CloseStepCase{"ItsUserCancels",
                                                         R"({"stopUserApps": "0x800704C7"})", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace TrelisInstaller
