// The installation run of the presenter against a download server on the
// loopback, with signed module packages and a main window and view that
// record what they are told.
#include <gtest/gtest.h>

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
#include <winsim/machine.h>
#include <winsim/msi.h>
#include <winsim/sync.h>
#include <winsim/testing/http_server.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>
#include <winsim/trust.h>

#include <boost/make_shared.hpp>

#include "InstallPresenterTest.h"
#include "RecordingViews.h"
#include "config/ModulesInfo.h"
#include "folders/ProductFolders.h"
#include "install/InstallPresenter.h"
#include "install/PackageRecord.h"
#include "integration/ScheduledTask.h"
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
#include "version/RunOutcome.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {
namespace {

// Two presenters run one after the other on the same machine state. The download count is 3 after
// the first, one per module, and must still be 3 after the second, which shows that the second run
// took the packages already in place.
TEST_F(InstallPresenterTest, AViewlessRunInstallsEachModuleAndARerunDownloadsNothing) {
  InstallPresenter& presenter = Make(false);
  for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR}) {
    EXPECT_EQ(presenter.DownloadModuleByIdAndInstall(module, false), InstallerExitCode::InstallModuleSuccess)
        << winsim::ToUtf8(Options::OptionsImpl::Instance().GetProperty(GetModulesInfo().at(module).name));
    EXPECT_TRUE(Installed(module));
    EXPECT_EQ(Recorded(module), Cached(module));
    // FetchPackage writes under this suffix and renames the file once its signature is checked, so
    // a file still here would mean that neither the rename nor the cleanup took place.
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

// Makes the four attempts one after the other on the same file. They are independent only while
// the first ones are refused: a rename that succeeded would leave nothing under the name for the
// deletion and the reader.
PackageTries TryPackage(const std::wstring& package) {
  // Reads GetLastError right after the call passed as its argument, so the result must be taken
  // before the CloseHandle that follows, which could change the error.
  const auto error = [](bool done) { return done ? ERROR_SUCCESS : GetLastError(); };
  PackageTries tries;
  // Shares reading, writing and deletion, so that a sharing violation can come only from what the
  // other holder refuses to share, not from this open.
  const HANDLE writer =
      CreateFileW(package.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  tries.write = error(writer != INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  tries.rename = error(MoveFileExW(package.c_str(), (package + L".aside").c_str(), 0));
  tries.remove = error(DeleteFileW(package.c_str()));
  // Sharing nothing but reading, this open fails while another handle has write or delete access.
  // Its success therefore also shows that the package is held read-only, as FetchPackage reopens
  // it after the rename, and not through the handle that wrote it.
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
  // The attempts are made from inside the mode report, while the install is under way. The test
  // for an empty optional keeps the first result should the same mode be reported again.
  view_.onMode = [&](int mode) {
    if (mode == InstallingMain && !duringTheInstall) duringTheInstall = TryPackage(Cached(tavr::Main));
  };
  presenter.RetryDownloadInstall();
  presenter.WaitForChecker();
  // The callback captures a local of this test by reference, while view_ belongs to the fixture
  // and outlives it.
  view_.onMode = nullptr;
  ASSERT_TRUE(duringTheInstall);
  EXPECT_EQ(duringTheInstall->write, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(duringTheInstall->rename, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(duringTheInstall->remove, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(duringTheInstall->read);
  // Once the install returned, the package is held no longer.
  const HANDLE writer = CreateFileW(Cached(tavr::Main).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The open above asks for write access, so it would fail if some handle were still there that
  // does not share writing.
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
  // Without these two checks the comparison below could pass on an empty search: a missing
  // InstallingMain gives a distance of 0, and a missing InstallingEdit gives the full length of
  // the list.
  ASSERT_NE(lastMain, modes.rend());
  ASSERT_NE(firstEdit, modes.end());
  // base() of the reverse iterator points one past the last InstallingMain. For Main, Main, Edit
  // the distances are 2 and 2 and the order holds; for Main, Edit, Main they are 3 and 1 and it
  // fails.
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
  // Becomes the last part of the test's name, so it must be unique among the rows and hold nothing
  // but letters, digits and underscores, as gtest demands.
  const char* name;
  Offer offer;
  InstallerExitCode result;
  DataFolder dataFolder = DataFolder::AsItIs;
};

// gtest finds this overload by the argument's type when it prints a parameter; without it a
// failure would show the bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class InstallFailureTest : public InstallPresenterTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InstallFailureTest, TheMainModuleFailsAndNothingUnverifiedStays) {
  // A transfer that stops moving ends after a second of silence.
  ChangeMachine("/network/stallSeconds", "1");
  Serve(tavr::Main, GetParam().offer);
  const DataFolder dataFolder = GetParam().dataFolder;
  // The host path of the file that the link leads to, or will lead to after the swap. In the rows
  // that leave the data folder as it is, the path is empty and the content read from it below is
  // not compared.
  const std::filesystem::path elsewhere = dataFolder == DataFolder::Linked ? LinkDataFolder(tavr::Main)
                                          : dataFolder == DataFolder::SwappedAfterTheCheck
                                              ? SwapDataFolderAfterTheCheck()
                                              : "";
  // Read before the presenter runs, so that the comparison afterwards shows whether the run wrote
  // to, replaced or deleted the file behind the link.
  const std::optional<std::string> planted = winsim::hostfile::Read(elsewhere);
  InstallPresenter& presenter = Make(true);
  EXPECT_EQ(presenter.DownloadModuleByIdAndInstall(tavr::Main, false), GetParam().result);
  EXPECT_FALSE(Installed(tavr::Main));
  // A file a link leads to stays as it was.
  if (dataFolder != DataFolder::AsItIs) {
    EXPECT_EQ(winsim::hostfile::Read(elsewhere), planted);
  }
  if (dataFolder == DataFolder::SwappedAfterTheCheck) {
    // The folder swapped out stands under the ".moved" name, and FetchPackage still holds it by
    // its handle, so its rename and its deletion act there and not behind the link. This first
    // check proves that the swap really happened; the next one proves that the refused package was
    // deleted from the folder held.
    EXPECT_TRUE(
        std::filesystem::exists(winsim::Machine::Current().HostPath(GetCommonFilesDir() + L".moved")));
    EXPECT_FALSE(std::filesystem::exists(winsim::Machine::Current().HostPath(
        GetCommonFilesDir() + L".moved\\" + winsim::FromUtf8(PackageName(tavr::Main)))));
  } else if (dataFolder == DataFolder::AsItIs) {
    // Checked without a link alone: in the other rows the same path leads to the planted file,
    // which has to stay.
    EXPECT_FALSE(PathFileExistsW(Cached(tavr::Main).c_str()));
  }
  EXPECT_FALSE(PathFileExistsW((Cached(tavr::Main) + L".download").c_str()));
  EXPECT_EQ(Recorded(tavr::Main), L"");
  // The failed set holds one bit per module, so equality with Main's bit also says that no other
  // module was marked as failed.
  EXPECT_EQ(presenter.GetFailedModules(), static_cast<unsigned>(tavr::Main));
  EXPECT_EQ(presenter.GetActiveModules(), 0u);
  EXPECT_FALSE(presenter.IsMainInstalled());
  EXPECT_NE(Options::OptionsImpl::Instance().GetProperty(L"main"), L"");
  EXPECT_EQ(frame_->Balloons(), std::vector<int>{})
      << "the completion checker's balloon tells, once all work ended";

  // The sequence stops before Edit and OCR.
  presenter.DownloadAndInstallModules(flags_wrapper<unsigned>(7));
  presenter.StopAll();
  EXPECT_FALSE(Installed(tavr::Edit));
  EXPECT_FALSE(Installed(tavr::OCR));
}

// The results tell where a package was stopped. A 404 or a stalled transfer is DownloadModuleFail;
// a changed, unsigned or otherwise signed package is ModuleBadSign; a package that passes the
// signature check but holds another version than its name gives is ModuleVersionNotMatch. The
// swapped row offers a good package, so its refusal comes from the swap and not from the content.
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
  // The temporary reads the record as it is constructed and Forget runs at once. A deletion that
  // fails does not end Forget, which logs the error and goes on to the record, so both the file
  // and the record are checked below.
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
  // StopAll gets a thread of its own, so the server's callback returns at once and does not wait
  // for the presenter. The joinable test starts that thread once: assigning to a std::thread that
  // is still joinable would terminate the process.
  server_.OnRequest([&](const winsim::testing::TestHttpServer::Request& request) {
    if (request.target == "/x64/module/main" && !stop.joinable())
      stop = std::thread([&presenter] { presenter.StopAll(); });
  });
  EXPECT_EQ(presenter.DownloadModuleByIdAndInstall(tavr::Main, false), InstallerExitCode::Cancel);
  // A thread that was not started means that the name query never reached the server, so the
  // Cancel above had another cause; join on it would throw.
  ASSERT_TRUE(stop.joinable());
  stop.join();
  // Cleared after the join because the callback refers to the local thread and presenter, while
  // the server belongs to the fixture.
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
  // The edition is gathered, selected and confirmed once, before either presenter runs. The second
  // run relies on the same selection, so a failed main module must leave it in force as well as
  // leaving the edition installed.
  finder.StartGatheringProducts();
  ASSERT_TRUE(finder.HasProducts());
  finder.SelectProduct(pdfproducts::ProductID::Quorvel2012, true);
  finder.ConfirmSelection();

  // The same offer as in the "Tampered" row above: the download completes and the signature check
  // refuses the package, so the run fails before anything is installed.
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
  // The stop comes before any work and stays in force: the single module answers Cancel, the
  // sequence installs nothing and the download count stays 0. RetryDownloadInstall below has to
  // lift it, or nothing would be installed at the end.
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
    // A phase can be reported more than once, so the flag limits the test to a single StopAll; it
    // also keeps the mode reports of other phases from stopping the run.
    if (mode != GetParam() || stopped) return;
    stopped = true;
    presenter.StopAll();
  };
  EXPECT_EQ(presenter.DownloadModuleByIdAndInstall(tavr::Main, false), InstallerExitCode::Cancel);
  // Without this the test could pass although the phase under test was never reached.
  EXPECT_TRUE(stopped);
  view_.onMode = nullptr;
  EXPECT_FALSE(Installed(tavr::Main));
  EXPECT_FALSE(PathFileExistsW((Cached(tavr::Main) + L".download").c_str()));
  // By the install phase the package has passed its checks and taken its name, so the name is
  // required to be free just for a stop during the transfer.
  if (GetParam() == DownloadingMain) {
    EXPECT_FALSE(PathFileExistsW(Cached(tavr::Main).c_str()));
  }
  EXPECT_EQ(presenter.GetFailedModules(), 0u);
  EXPECT_FALSE(presenter.IsMainInstalled());

  // For the download phase this replaces the offer that stops half way; with that one still
  // served, the retry would wait on the same unfinished transfer.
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
  // The count so far includes the three packages of the first run; the update run is measured
  // against it and must add none.
  const int downloads = Downloads();
  auto& options = Options::OptionsImpl::Instance();
  options.SetExtraMode(Options::ExtraMode_t::Update);
  updating_ = true;
  // A new frame records the update run alone, which matters because the balloons are compared
  // below as a complete list: one Completed and nothing else.
  frame_ = boost::make_shared<RecordingFrame>();
  InstallPresenter& presenter = Make(true);
  presenter.RetryDownloadInstall();
  presenter.WaitForChecker();
  EXPECT_EQ(Downloads(), downloads);
  const std::vector<int> balloons = frame_->Balloons();
  EXPECT_EQ(balloons, std::vector<int>{static_cast<int>(Balloon_t::Completed)});
  // The mode was set to Update above, so finding Plain here shows that the run itself changed it.
  // The window closes for that reason, as the last check says.
  EXPECT_EQ(options.GetExtraMode(), Options::ExtraMode_t::Plain);
  EXPECT_EQ(presenter.GetFailedModules(), 0u);
  EXPECT_TRUE(view_.closed_) << "the checker of a run that is no update closes the window";
}

TEST_F(InstallPresenterTest, APackageNameHeldOpenFailsTheModuleAndLeavesNoWorkingFile) {
  // Another program holds a stale file under the package's name, sharing nothing.
  WriteFile(Cached(tavr::Main), "stale");
  // With a share mode of 0 the name can be neither replaced nor deleted. MoveHere in FetchPackage
  // then fails and throws before Keep is called, so the destructor of WorkingFile deletes the
  // ".download" file, which the last check confirms.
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
  // Puts the install folder on the drive with the small capacity. The result InstallModuleFail,
  // and not DownloadModuleFail, shows that the package was fetched and that the space ran out
  // during the install.
  Options::OptionsImpl::Instance().SetInstallFolder(L"D:\\Apps\\Quorvel 20");
  InstallPresenter& presenter = Make(true);
  EXPECT_EQ(presenter.DownloadModuleByIdAndInstall(tavr::Main, false), InstallerExitCode::InstallModuleFail);
  EXPECT_FALSE(Installed(tavr::Main));
  EXPECT_EQ(presenter.GetFailedModules(), static_cast<unsigned>(tavr::Main));
  const std::wstring text = Options::OptionsImpl::Instance().GetProperty(L"main");
  // The text has to name the drive that is full, which is the one of the install folder.
  EXPECT_NE(text.find(L"D: disk"), std::wstring::npos) << winsim::ToUtf8(text);
}

TEST_F(InstallPresenterTest, AFailedRunShowsTheProgressPopupWithTheFailure) {
  ReopenRunOutcome();
  // An unsigned package makes Edit fail at the signature check, while Main and OCR keep their good
  // offers. The failed set is then exactly Edit's bit and the count is 1.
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
  // Exactly one: a second would mean that the failing module showed a balloon of its own besides
  // the one at the end of the run. In the sequence where all modules succeed, this balloon must
  // not appear at all.
  EXPECT_EQ(std::count(balloons.begin(), balloons.end(), static_cast<int>(Balloon_t::Progress)), 1)
      << "the completion checker's alone";
  EXPECT_FALSE(view_.closed_);
  EXPECT_NE(presenter.GetRunResult(), InstallerExitCode::Success);
  EXPECT_EQ(SettledRunOutcome(), presenter.GetRunResult()) << "settled once all work ended";
}

TEST_F(InstallPresenterTest, AnUpdateLockHeldElsewhereEndsTheRunFailed) {
  // Another installer process holds the lock.
  const HANDLE other = CreateMutexW(nullptr, TRUE, GetUpdateMutexName().c_str());
  ASSERT_NE(other, nullptr);
  InstallPresenter& presenter = Make(true);
  // The mutex above was created as owned and its handle stays open until the checks are done, so
  // the lock is taken for the whole run. The run must end before any transfer, with a single
  // Failed balloon.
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
  // The state of the interrupted run is built by hand: package file, installed product and record
  // value. Installing through MsiInstallProductW goes past the presenter, so none of its
  // registration steps take place.
  WriteFile(package,
            *winsim::hostfile::Read(std::string(QUORVEL_PACKAGES_DIR) + "/" + PackageName(tavr::Main)));
  ASSERT_EQ(MsiInstallProductW(package.c_str(), L"ADDLOCAL=product_feature REBOOT=ReallySuppress"),
            ERROR_SUCCESS);
  RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), L"main", package);
  // Both must be missing at the start, or finding them after the run would not show that the
  // presenter made them.
  ASSERT_FALSE(HasTask());
  ASSERT_FALSE(PathFileExistsW(GetAppConfigPath().c_str()));

  // Limits the run to Main, which is installed already; with Edit or OCR selected too, their
  // downloads would spoil the expected count of 0.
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

// Used both for the printed parameter and for the test's name, so a failure message and the row it
// belongs to carry the same text.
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
  // Signed before the install, so that all rows start from a package that verifies; the changes
  // below come after the install and therefore touch the recorded file but not the installed
  // product.
  winsim::trust::SignFile(Host(package), SIGNING_CERT, SIGNING_KEY, SIGNING_CHAIN);
  ASSERT_EQ(MsiInstallProductW(package.c_str(), L"ADDLOCAL=product_feature REBOOT=ReallySuppress"),
            ERROR_SUCCESS);
  RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), L"main", package);
  if (GetParam() == RecordedPackage::Missing) {
    ASSERT_TRUE(DeleteFileW(package.c_str()));
  } else if (GetParam() == RecordedPackage::Tampered) {
    std::string bytes = *winsim::hostfile::Read(Host(package));
    // XOR with a value other than zero always changes the byte, for example 0x00 to 0x5a, so the
    // content no longer matches what was signed. In a file of 1000 bytes it is the one at index
    // 500.
    bytes[bytes.size() / 2] ^= 0x5a;
    WriteFile(package, bytes);
  } else if (GetParam() == RecordedPackage::OtherVersionInside) {
    // The content of another version goes under the unchanged name, so the name and the version
    // inside disagree.
    WriteFile(package, *winsim::hostfile::Read(std::string(QUORVEL_PACKAGES_DIR) + "/" +
                                               PackageName(tavr::Main, "20.0.9.1")));
    // Signed again so that CheckSignature accepts the file and the comparison of versions in
    // IsRecordedPackageVerified is what refuses it; unsigned, the row would already end at the
    // signature.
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
  // CompleteEntry hands a verified package's path to RegisterApplication, which takes the version
  // from its name. For the other rows it hands over an empty path, from which no version can be
  // read, so the version stays empty while the task and app-config.json are made all the same.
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
  // The reference `presenter` is dangling from here on and must not be used.
  presenter_.reset();  // stops the run and joins every thread
  // Getting here is the result: destroying a std::thread that is still joinable would terminate
  // the process, and a join that never ended would hang the line above.
  SUCCEED();
}

}  // namespace
}  // namespace TrelisInstaller
