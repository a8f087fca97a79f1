/*
 * Checks the product's shortcuts, file association, add-in service and first start against a
 * simulated machine, where `Host` turns a Windows path into the real file behind it. The tests
 * arrange files, registry values and machine settings, call the functions under test, and then
 * read back files, registry records, process starts or log text. The analytics tests share the
 * process-wide `StatImpl` and `OptionsImpl`. They start a log server, initialise the analytics and
 * wait, act, then send and release before they read what was posted. Cases that differ only in who
 * may start the application run through one table.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/services.h>
#include <winsim/shell.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/processes.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "SetupLogServer.h"
#include "Statistics/Json.h"
#include "integration/FeatureMaker.h"
#include "log/testing/LogCapture.h"
#include "options/OptionsImpl.h"
#include "registry/RegistryWrapper.h"
#include "settings/InstallerSettingsImpl.h"
#include "settings/OptionFlag.h"
#include "telemetry/StatImpl.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {
namespace {

namespace fs = std::filesystem;

// These literal paths are what the tests expect the product's functions to arrive at by
// themselves, so a changed product name or folder shows up here.
constexpr const wchar_t* kApplication = L"C:\\Program Files\\Quorvel 20\\quorvel.exe";
constexpr const wchar_t* kDesktopLink = L"C:\\Users\\Public\\Desktop\\Quorvel 20.lnk";
// The folder alone, because tests create it, leave it out or swap it; the link's name is appended
// where it is needed.
constexpr const wchar_t* kQuickLaunch =
    L"C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch";
constexpr const wchar_t* kRecordKey = L"Software\\Quorvel 20\\Installation";

class FeatureMakerTest : public winsim::testing::MachineTest {
 protected:
  // The status of the link itself is taken, so a link that leads nowhere or to itself still counts
  // as existing.
  bool Exists(const std::wstring& path) { return fs::exists(fs::symlink_status(Host(path))); }
  std::wstring Record(const wchar_t* name) {
    std::wstring value;
    // The result of the load is not looked at: the tests compare the string, which starts out
    // empty.
    RegistryWrapper::LoadStringW(HKEY_CURRENT_USER, kRecordKey, name, value);
    return value;
  }
  // How many times the program at `image` was started on the machine.
  static size_t Starts(const std::wstring& image) {
    size_t count = 0;
    for (const auto& start : winsim::process::ListStarts())
      if (winsim::winpath::Equal(start.process.imagePath, image)) ++count;
    return count;
  }
  // Whether the link file names `target` (its Unicode path string).
  bool LinksTo(const std::wstring& link, const std::wstring& target) {
    // A link file that cannot be read becomes an empty string, in which no target is found, so the
    // check fails instead of stopping the test.
    const std::string bytes = winsim::hostfile::Read(Host(link)).value_or("");
    // A link file stores its Unicode strings as two-byte units, while wchar_t may be wider on the
    // host. Each character is narrowed to char16_t first, which is enough for the plain ASCII
    // paths used here. "C:\app.exe", 10 characters, becomes a search for 20 bytes.
    std::u16string utf16(target.begin(), target.end());
    const std::string needle(reinterpret_cast<const char*>(utf16.data()), utf16.size() * 2);
    return bytes.find(needle) != std::string::npos;
  }
};

TEST_F(FeatureMakerTest, NamesOfTheProduct) {
  EXPECT_EQ(GetAppExeName(), L"quorvel.exe");
  EXPECT_EQ(GetUninstallKeyPath(), L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvel 20");
}

TEST_F(FeatureMakerTest, ShortcutsAreRecordedEvenWhenTheirLinkCannotBeWritten) {
  // No application yet, no Quick Launch folder: no links, both records.
  CreateDesktopShortcut();
  CreateQuickLaunchShortCut();
  EXPECT_FALSE(Exists(kDesktopLink));
  EXPECT_EQ(Record(L"Desktop Shortcut"), kDesktopLink);
  EXPECT_EQ(Record(L"Quick Launch Shortcut"), std::wstring(kQuickLaunch) + L"\\Quorvel 20.lnk");

  // The application, still no Quick Launch folder: none is made.
  WriteFile(kApplication, "application");
  // The failure comes back as an HRESULT, and the missing parent folder must not appear as a side
  // effect.
  EXPECT_EQ(CreateShortcut(kApplication, std::wstring(kQuickLaunch) + L"\\Quorvel 20.lnk", nullptr),
            HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(fs::exists(Host(kQuickLaunch)));

  // With both the application and the folder in place, the same calls that left just records
  // before now write links.
  fs::create_directories(Host(kQuickLaunch));
  CreateDesktopShortcut();
  CreateQuickLaunchShortCut();
  EXPECT_TRUE(LinksTo(kDesktopLink, kApplication));
  EXPECT_TRUE(LinksTo(std::wstring(kQuickLaunch) + L"\\Quorvel 20.lnk", kApplication));
  // A missing target gives the plain Win32 code 2, file not found, and not an HRESULT as the other
  // failures do.
  EXPECT_EQ(CreateShortcut(L"C:\\missing.exe", L"C:\\x.lnk", nullptr), 2);
}

TEST_F(FeatureMakerTest, PathsThatDoNotFitWriteNoLink) {
  // The folder has 3 + 120 + 1 + 120 = 244 characters, and each part stays below the 255 that a
  // file name may have. The length of the whole path is therefore what the test exercises.
  const std::wstring folder = L"C:\\" + std::wstring(120, L'f') + L"\\" + std::wstring(120, L'g');
  // The name is padded to reach an exact length: 269 - 244 - 1 - 4 gives 20 letters, and 244 + 1 +
  // 20 + 4 is 269, above MAX_PATH (260).
  const std::wstring target = folder + L"\\" + std::wstring(269 - folder.size() - 1 - 4, L't') + L".exe";
  ASSERT_EQ(target.size(), 269u);
  WriteFile(target, "application");
  const std::wstring fittingTarget = L"C:\\app.exe";
  WriteFile(fittingTarget, "application");
  // The same sum for the link: 15 letters, so 244 + 1 + 15 + 4 = 264, also too long.
  const std::wstring link = folder + L"\\" + std::wstring(264 - folder.size() - 1 - 4, L'l') + L".lnk";
  ASSERT_EQ(link.size(), 264u);
  const std::wstring fittingLink = L"C:\\fits.lnk";

  // One path is too long at a time, so each call shows that its own path is checked; the last
  // call, with two short ones, shows that nothing else was in the way.
  EXPECT_EQ(CreateShortcut(target, fittingLink, nullptr), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_FALSE(Exists(fittingLink));
  EXPECT_EQ(CreateShortcut(fittingTarget, link, nullptr), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_FALSE(Exists(link));
  // 259 characters are the most that fit a MAX_PATH buffer with its terminator. A link there would
  // mean that the path had been cut silently and a file written under a wrong name.
  EXPECT_FALSE(Exists(link.substr(0, MAX_PATH - 1))) << "no link at the path cut to fit";
  EXPECT_EQ(CreateShortcut(fittingTarget, fittingLink, nullptr), S_OK);
  EXPECT_TRUE(LinksTo(fittingLink, fittingTarget));
}

TEST_F(FeatureMakerTest, ALinkLoopInTheShortcutsPlaceIsReplacedAndRemoved) {
  WriteFile(kApplication, "application");
  fs::create_directories(Host(kDesktopLink).parent_path());
  // The link names itself as its target, so following it can never end. Creation has to replace
  // the link itself and not open what it leads to.
  fs::create_symlink(Host(kDesktopLink), Host(kDesktopLink));
  CreateDesktopShortcut();
  EXPECT_FALSE(fs::is_symlink(Host(kDesktopLink)));
  EXPECT_TRUE(LinksTo(kDesktopLink, kApplication));

  fs::remove(Host(kDesktopLink));
  // The loop is laid again because creation replaced the first one; removal must cope with it as
  // well.
  fs::create_symlink(Host(kDesktopLink), Host(kDesktopLink));
  RemoveDesktopShortcut();
  EXPECT_FALSE(Exists(kDesktopLink));
}

// The user's Quick Launch folder swapped for a junction to another folder as the removal opens it: the
// shortcut goes from the folder that was opened, and the file of its name where the junction leads stays.
TEST_F(FeatureMakerTest, AShortcutIsRemovedFromTheFolderOpenedWhenItIsSwapped) {
  const std::wstring victim = L"C:\\ProgramData\\Victim\\Quorvel 20.lnk";
  WriteFile(victim, "another program's file");
  WriteFile(std::wstring(kQuickLaunch) + L"\\Quorvel 20.lnk", "shortcut");
  // The trap is set after the files are written, so that it is the removal that meets it. The two
  // raw strings join into one JSON text, in which the doubled backslashes are JSON escapes.
  SetSetting("/traps/swapForLink",
             R"([{"folder":"C:\\Users\\User\\AppData\\Roaming\\Microsoft\\)"
             R"(Internet Explorer\\Quick Launch","target":"C:\\ProgramData\\Victim"}])");
  RemoveQuickLaunchShortCut();
  EXPECT_EQ(winsim::hostfile::Read(Host(victim)), "another program's file");
  // Without this check the test would pass even if no swap had taken place. The folder that was
  // opened now carries the ".moved" suffix.
  ASSERT_TRUE(fs::is_directory(Host(kQuickLaunch).string() + ".moved")) << "the folder was swapped";
  EXPECT_FALSE(fs::exists(Host(kQuickLaunch).string() + ".moved/Quorvel 20.lnk"));
}

// The same swap as the shortcut is written: it lands in the folder that was opened, and the file of its name
// where the junction leads keeps its bytes.
TEST_F(FeatureMakerTest, AShortcutIsWrittenToTheFolderOpenedWhenItIsSwapped) {
  WriteFile(kApplication, "application");
  const std::wstring victim = L"C:\\ProgramData\\Victim\\Quorvel 20.lnk";
  WriteFile(victim, "another program's file");
  fs::create_directories(Host(kQuickLaunch));
  SetSetting("/traps/swapForLink",
             R"([{"folder":"C:\\Users\\User\\AppData\\Roaming\\Microsoft\\)"
             R"(Internet Explorer\\Quick Launch","target":"C:\\ProgramData\\Victim"}])");
  CreateQuickLaunchShortCut();
  EXPECT_EQ(winsim::hostfile::Read(Host(victim)), "another program's file");
  ASSERT_TRUE(fs::is_directory(Host(kQuickLaunch).string() + ".moved")) << "the folder was swapped";
  // The link is looked for under the moved folder's new name, since the original name now leads to
  // the other program's folder.
  EXPECT_TRUE(LinksTo(std::wstring(kQuickLaunch) + L".moved\\Quorvel 20.lnk", kApplication));
}

TEST_F(FeatureMakerTest, RemovedShortcutsKeepTheirRecordAndOnlyRecordedOnesComeBack) {
  WriteFile(kApplication, "application");
  fs::create_directories(Host(kQuickLaunch));
  CreateDesktopShortcut();
  // Windows refuses to delete a read-only file until the attribute is cleared, so the removal has
  // to deal with it.
  SetFileAttributesW(kDesktopLink, FILE_ATTRIBUTE_READONLY);
  RemoveDesktopShortcut();
  // No Quick Launch shortcut was made in this test, so this call finds nothing to remove.
  RemoveQuickLaunchShortCut();
  EXPECT_FALSE(Exists(kDesktopLink)) << "a read-only link is deleted too";
  EXPECT_EQ(Record(L"Desktop Shortcut"), kDesktopLink);

  // A record naming another place: the link comes back at today's folder.
  RegistryWrapper::SaveString(HKEY_CURRENT_USER, kRecordKey, L"Desktop Shortcut", L"D:\\old.lnk");
  // The record decides whether a shortcut returns, not where: "D:\old.lnk" is ignored as a path
  // and overwritten with the desktop link's current one.
  RestoreShortcuts();
  EXPECT_TRUE(Exists(kDesktopLink));
  EXPECT_EQ(Record(L"Desktop Shortcut"), kDesktopLink);
  // The Quick Launch folder exists here, so the missing record is what keeps this link from being
  // made.
  EXPECT_FALSE(Exists(std::wstring(kQuickLaunch) + L"\\Quorvel 20.lnk")) << "never chosen";
}

TEST_F(FeatureMakerTest, TheProgIdGoesAndTheExtensionStays) {
  for (const wchar_t* key : {L"Quorvel 20\\shell\\open\\command", L"Quorvel 20\\shell\\print\\command",
                             L"Quorvel 20\\DefaultIcon", L".pdf\\OpenWithProgids"}) {
    RegistryWrapper::SaveString(HKEY_CLASSES_ROOT, key, L"", L"value");
  }
  // A value directly on the ProgID's key, beside the subkeys, so the removal has to clear both
  // kinds of content.
  RegistryWrapper::SaveString(HKEY_CLASSES_ROOT, L"Quorvel 20", L"AppUserModelID", L"Quorvel.App");
  // Taken as a starting count, so that notifications from before the call do not matter.
  const std::size_t notified = winsim::shell::ChangeNotifications().size();
  UnSetApplicationAsDefault();
  EXPECT_FALSE(RegistryWrapper::KeyExists(HKEY_CLASSES_ROOT, L"Quorvel 20"));
  EXPECT_TRUE(RegistryWrapper::KeyExists(HKEY_CLASSES_ROOT, L".pdf\\OpenWithProgids"));
  const auto notifications = winsim::shell::ChangeNotifications();
  // Exactly one notification for the whole removal, not one for each deleted key.
  ASSERT_EQ(notifications.size(), notified + 1);
  EXPECT_EQ(notifications.back().eventId, SHCNE_ASSOCCHANGED);

  UnSetApplicationAsDefault();  // nothing left to remove: no exception
}

TEST_F(FeatureMakerTest, TheAddInServiceIsStoppedWhenItRuns) {
  StopTesselService();  // no such service
  SetSetting("/services/Quorvel 20 Tessel", "{}");
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = CreateServiceW(manager, L"Quorvel 20 Tessel", nullptr, SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     L"C:\\tessel.exe", nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(StartServiceW(service, 0, nullptr));
  // The state is queried once, right after the return, so the call has to wait until the service
  // has stopped; a stop that was merely requested could still show as pending.
  StopTesselService();
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

// One test for both: they report to the process's one facade.
TEST_F(FeatureMakerTest, TheApplicationsStartAndTheThankYouPageAreReportedOnce) {
  // The server has to be listening before the analytics are initialised and sent, and it stays
  // alive until its posts have been read.
  analytics_test::SetupLogServer server;
  LogCapture log(Log::Level::Debug);
  StatImpl& analytics = StatImpl::Instance();
  analytics.InitStatistics(2, L"");
  analytics.WaitForInit();
  Options::OptionsImpl& options = Options::OptionsImpl::Instance();
  options.SetInstallFolder(L"C:\\Program Files\\Quorvel 20");
  WriteFile(kApplication, "application");
  RunApplication();  // no desktop shell to ask, and an elevated installer: nothing starts
  EXPECT_EQ(Starts(kApplication), 0u);
  EXPECT_NE(log.Text().find("[RunApplication]: SpawnAsUser failed: "), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("No start with the installer's elevation"), std::string::npos) << log.Text();

  // With the application gone, the start that the default settings ask for fails with "Application
  // not found!". That later report is the one expected in the posted event, not the failed spawn
  // above.
  fs::remove(Host(kApplication));
  // A record left from an earlier choice; the options below leave Quick Launch out, so applying
  // them must delete it.
  RegistryWrapper::SaveString(HKEY_CURRENT_USER, kRecordKey, L"Quick Launch Shortcut", L"C:\\old.lnk");
  options.SetOptionFlags(Options::DesktopShortcut | Options::RunApplication);
  ExecDefaultSettings();
  // The second run shows that the page is opened once per process, however often the settings are
  // applied.
  ExecDefaultSettings();
  EXPECT_EQ(Record(L"Desktop Shortcut"), kDesktopLink);
  EXPECT_FALSE(RegistryWrapper::ValueExist(HKEY_CURRENT_USER, kRecordKey, L"Quick Launch Shortcut"));
  EXPECT_EQ(log.Count("Navigate to "), 1u) << "once per process";
  analytics.Send(true);
  analytics.Release();
  options.Cleanup();

  ASSERT_EQ(server.Posts().size(), 1u);
  AnalyticsLib::Json event = AnalyticsLib::Json::parse(server.Posts()[0])[0]["setup"]["event"];
  // The time differs from run to run, so it is taken out before the rest is compared as exact
  // text.
  event["appOpen"].erase("eventTime");
  EXPECT_EQ(event["appOpen"].dump(),
            R"({"name":"quorvel.exe","status":false,"error":"Application not found!"})");
  const std::wstring link = WebDownloaderData::Instance().Impl().GetLink(LinkType::Thank);
  // An empty link would let the comparison below pass with little more than the installation's id.
  ASSERT_FALSE(link.empty());
  EXPECT_EQ(
      event["thankYou"]["url"],
      winsim::ToUtf8(link + L"&guid=" + InstallerSettingsImpl::Instance().GetOrGenerateInstallationID()));
}

struct StartCase {
  const char* name;
  bool desktopShell;
  bool administrator;  // the installer then runs elevated
  bool program;        // the application is a program (else a file that cannot run)
  // Who is expected to be the parent of the started process; `None` means that no start is
  // recorded at all.
  enum { None, ByShell, ByInstaller } start;
  bool status;
  const char* error;  // the analytics error, when the status is false
};

class RunApplicationTest : public FeatureMakerTest, public ::testing::WithParamInterface<StartCase> {};

// The analytics status tells whether the application was started, and an
// elevated installer never starts it with its own rights.
TEST_P(RunApplicationTest, ReportsWhetherTheApplicationStarted) {
  const StartCase& c = GetParam();
  // This decides whether the installer counts as elevated, so it is set before anything else in
  // the test runs.
  SetSetting("/isAdmin", c.administrator ? "true" : "false");
  analytics_test::SetupLogServer server;
  StatImpl& analytics = StatImpl::Instance();
  analytics.InitStatistics(2, L"");
  analytics.WaitForInit();
  Options::OptionsImpl& options = Options::OptionsImpl::Instance();
  options.SetInstallFolder(L"C:\\Program Files\\Quorvel 20");
  if (c.program) {
    fs::create_directories(Host(kApplication).parent_path());
    // A real executable, so that a start can succeed; the text file in the other branch exists but
    // cannot be run, which separates a failed start from a missing application.
    fs::copy_file(TEST_CHILD, Host(kApplication));
  } else {
    WriteFile(kApplication, "application");
  }
  // Zero stands for no shell; it is compared with a parent process just in the case where the
  // shell is expected to do the start.
  const DWORD shell = c.desktopShell ? winsim::testing::StartDesktopShell() : 0;

  RunApplication();

  std::vector<winsim::process::ProcessInfo> starts;
  // The whole process record is kept, not just a count, because the parent and the elevation are
  // checked too.
  for (const auto& start : winsim::process::ListStarts())
    if (winsim::winpath::Equal(start.process.imagePath, kApplication)) starts.push_back(start.process);
  if (c.start == StartCase::None) {
    EXPECT_TRUE(starts.empty());
  } else {
    ASSERT_EQ(starts.size(), 1u);
    // The parent tells the two routes apart: the shell's process id when the shell was asked, this
    // test's own when the installer started the program directly.
    EXPECT_EQ(starts[0].parentPid, c.start == StartCase::ByShell ? shell : GetCurrentProcessId());
    // This holds in the elevated case as well: there the shell makes the start, so the application
    // gets the user's ordinary rights.
    EXPECT_FALSE(starts[0].elevated);
  }
  analytics.Send(true);
  analytics.Release();
  options.Cleanup();
  // The started application and the shell are separate processes that would otherwise outlive this
  // case and be there for the next.
  winsim::testing::EndOtherProcesses();

  ASSERT_EQ(server.Posts().size(), 1u);
  const AnalyticsLib::Json appOpen =
      AnalyticsLib::Json::parse(server.Posts()[0])[0]["setup"]["event"]["appOpen"];
  EXPECT_EQ(appOpen["status"], c.status) << appOpen.dump();
  if (!c.status) {
    // `value` gives an empty string when the field is absent, so a missing error fails as a
    // mismatch and does not throw.
    EXPECT_EQ(appOpen.value("error", ""), c.error) << appOpen.dump();
  }
}

// The rows follow the order of attempts. With a shell, it starts the application even for an
// elevated installer. Without one, an installer that is not elevated starts it itself, and fails
// with the system's own text if the file is no program. An elevated installer without a shell
// starts nothing, although the program is valid. The last argument names each case after its row,
// and a test name may hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    FeatureMakerTest, RunApplicationTest,
    ::testing::Values(StartCase{"ByTheDesktopShell", true, true, true, StartCase::ByShell, true, ""},
                      StartCase{"ByTheInstallerWithoutAShell", false, false, true, StartCase::ByInstaller,
                                true, ""},
                      StartCase{"NeitherCanStartIt", false, false, false, StartCase::None, false,
                                "%1 is not a valid Win32 application."},
                      StartCase{"NotWithTheInstallersElevation", false, true, true, StartCase::None, false,
                                "The desktop shell did not start the application"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace TrelisInstaller
