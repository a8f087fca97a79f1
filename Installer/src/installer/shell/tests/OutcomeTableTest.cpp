// Each kind of run against the conditions it meets, through the real program:
// the exit code, the last page or balloon the run showed and a line of its
// log, each asserted exactly. The machine of a row is fresh, or has the
// product installed by a silent run before the row's own.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/eventlog.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/sync.h>
#include <winsim/testing/drives.h>
#include <winsim/testing/processes.h>
#include <winsim/text.h>

#include "DemoService.h"
#include "InstallerRun.h"
#include "ModuleInstalled.h"
#include "config/ModulesInfo.h"

namespace installer_test {
namespace {

namespace fs = std::filesystem;

// The "/log" file of a silent install.
constexpr wchar_t kRunLog[] = L"C:\\Logs\\run.log";
constexpr wchar_t kProductLogs[] = L"C:\\ProgramData\\Quorvel 20\\Installation\\logs";

// What the machine holds before the row's run.
enum class Before {
  Fresh,
  Installed,         // every module, by a silent run
  InstalledEarlier,  // every module of the earlier version, by a silent run
  RecordLeftOut,     // every module, by a silent run that could not write the installation record
};

// What the row's run meets besides the machine.
enum class Condition {
  None,
  EditTampered,    // the service sends Edit's package with a byte changed after signing
  RecordDenied,    // the installation record's key cannot be written
  EntryDenied,     // the Programs and Features entries cannot be written or deleted
  LockHeld,        // another run holds the installation lock
  UpdateLockHeld,  // another run holds the update lock
  UnsignedOffer,   // the update service offers a newer installer whose file is not signed
  NoClient,        // a start by COM that no client asks anything of
  ComRefused,      // no thread can enter a COM apartment
  EditForX86,      // the service sends Edit's package for 32-bit Windows under its 64-bit name
  Damaged,         // the run's installer has bytes appended after its signature
  DriveTooSmall,   // drive C: has no room for the installer's copy
  DriveFull,       // drive C: has no room even for the run's log
  EditorRunning,   // the product's application runs
  SlowFileCopy,    // the Windows Installer dwells 4 s in each file copy of a package
  // The installer copy's COM registration is missing and another program writes the copy, which can then
  // be neither replaced nor checked and started to register; the product's app-config.json cannot be written
  CopyHeldAndConfigDenied,
};

struct OutcomeRow {
  const char* name;
  Before before;
  const wchar_t* arguments;
  std::vector<std::string> service;  // the demo service's options for the row's run
  Condition condition;
  std::vector<UserStep> steps;  // a user's steps; none for a run nobody watches
  int exitCode;
  // The last page ("Show View <page>") or balloon ("ShowBalloon type:<kind>") the run's log records;
  // empty when the run showed neither. Null, with `logged`, for a removal, which takes its log with its
  // folder: its steps show its pages.
  const char* shown;
  const char* logged;  // a line of the run's log, or of the "/log" file it names
  // A part of the text of an Error record the run left in the event log, which outlives its log folder.
  const char* eventLogged = nullptr;
  // Where the row says: every balloon the run showed, in order ("Progress", "Interrupted"), and whether
  // the installer copy's COM class is registered afterwards.
  std::optional<std::vector<std::string>> balloons = std::nullopt;
  std::optional<bool> classRegistered = std::nullopt;
};

std::ostream& operator<<(std::ostream& out, const OutcomeRow& row) {
  return out << row.name;
}

// The subject of the run's last record of a page or balloon shown, as `shown` gives it.
std::string LastShown(const std::string& log) {
  std::string last;
  std::size_t at = 0;
  for (std::size_t line = 0; line < log.size(); line = at + 1) {
    at = log.find('\n', line);
    if (at == std::string::npos) at = log.size();
    const std::string text = log.substr(line, at - line);
    for (const char* record : {"Show View ", "ShowBalloon type:"}) {
      const std::size_t found = text.find(record);
      if (found == std::string::npos) continue;
      const std::string subject = text.substr(found);
      last = subject.substr(0, subject.find_first_of(" \r", std::string(record).size()));
    }
  }
  return last;
}

constexpr wchar_t kInstallerClass[] = L"Software\\Classes\\CLSID\\{6F2A94C1-3B7D-4E58-9A1C-52D80B7E43A6}";

// The kinds of the balloons the run showed, in order.
std::vector<std::string> BalloonsShown(const std::string& log) {
  static const std::string record = "ShowBalloon type:";
  std::vector<std::string> kinds;
  for (std::size_t found = log.find(record); found != std::string::npos;
       found = log.find(record, found + 1)) {
    const std::size_t kind = found + record.size();
    const std::size_t end = log.find_first_of(" \r\n", kind);
    // The frame's record of a balloon it shows names its page; the requests passed on to it do not.
    if (end != std::string::npos && log.compare(end, 5, " src:") == 0)
      kinds.push_back(log.substr(kind, end - kind));
  }
  return kinds;
}

bool ClassRegistered() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstallerClass, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Whether an Error record of the event log holds `text`.
bool EventLogHolds(const std::string& text) {
  for (const winsim::eventlog::Record& record : winsim::eventlog::ReadRecords())
    if (record.type == EVENTLOG_ERROR_TYPE && !record.strings.empty() &&
        winsim::ToUtf8(record.strings[0]).find(text) != std::string::npos)
      return true;
  return false;
}

class OutcomeTableTest : public InstallerTest, public ::testing::WithParamInterface<OutcomeRow> {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    SetLogLevel(L"Debug");
    WriteFile(L"C:\\Logs\\keep", "");
  }
  void TearDown() override {
    if (holder_) {
      TerminateProcess(holder_, 0);
      WaitForSingleObject(holder_, 30000);
      CloseHandle(holder_);
    }
    if (heldCopy_ != INVALID_HANDLE_VALUE) CloseHandle(heldCopy_);
    winsim::testing::EndOtherProcesses();
    InstallerTest::TearDown();
  }

  void Prepare(Before before) {
    if (before == Before::Fresh) return;
    DemoService service(root(), before == Before::InstalledEarlier
                                    ? std::vector<std::string>{"--modules", "20.0.9.1"}
                                    : std::vector<std::string>{});
    ASSERT_TRUE(service.ready());
    if (before == Before::RecordLeftOut) Impose(Condition::RecordDenied);
    ASSERT_EQ(WinsimRun(L"\"" + Installer() + L"\" /quiet"), before == Before::RecordLeftOut ? 17 : 0)
        << LogText();
    SetSetting("/failures/registry", "{}");
    fs::remove_all(Host(kProductLogs));
  }

  // The service's options for the row, with what its condition needs of the service.
  std::vector<std::string> ServiceOptions(const OutcomeRow& row) {
    std::vector<std::string> options = row.service;
    if (row.condition == Condition::UnsignedOffer) {
      const fs::path installer = packages_.path() / "Quorvel20.exe";
      std::ofstream(installer, std::ios::binary) << "MZ";
      options.insert(options.end(), {"--offer", "20.0.11.0=" + installer.string()});
    }
    if (row.condition == Condition::EditForX86) {
      fs::copy(SignedPackagesDir(), packages_.path() / "signed", fs::copy_options::recursive);
      const std::string edit = winsim::ToUtf8(GetModulesInfo().at(tavr::Edit).prefix) + "20.0.10.3187-";
      fs::copy_file(packages_.path() / "signed" / (edit + "x86.msi"),
                    packages_.path() / "signed" / (edit + "x64.msi"), fs::copy_options::overwrite_existing);
      options.insert(options.end(), {"--packages", (packages_.path() / "signed").string()});
    }
    if (row.condition == Condition::EditTampered) {
      fs::copy(SignedPackagesDir(), packages_.path() / "signed", fs::copy_options::recursive);
      for (const auto& entry : fs::directory_iterator(packages_.path() / "signed")) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(winsim::ToUtf8(GetModulesInfo().at(tavr::Edit).prefix))) continue;
        std::fstream file(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
        const auto middle = static_cast<std::streamoff>(fs::file_size(entry.path()) / 2);
        file.seekg(middle);
        const char byte = static_cast<char>(file.get() ^ 0x5a);
        file.seekp(middle);
        file.put(byte);
      }
      options.insert(options.end(), {"--packages", (packages_.path() / "signed").string()});
    }
    return options;
  }

  void Impose(Condition condition) {
    switch (condition) {
      case Condition::RecordDenied:
        // The installer, a 32-bit program, writes the record in the 32-bit view.
        SetSetting("/failures/registry", R"({"denyWrite": ["HKLM\\Software\\Quorvel 20\\Installation",
                                                          "HKLM\\Software\\WOW6432Node\\Quorvel 20\\Installation"]})");
        break;
      case Condition::EntryDenied:
        SetSetting("/failures/registry", R"({"denyWrite": [
            "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
            "HKLM\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"]})");
        break;
      case Condition::LockHeld:
        holder_ = HoldMutex(L"Global\\Quorvel20 Installation Lock");
        break;
      case Condition::UpdateLockHeld:
        holder_ = HoldMutex(L"Quorvel20 Installer Update Mutex");
        break;
      case Condition::ComRefused:
        SetSetting("/failures/CoInitializeEx", "-2147418113");  // E_UNEXPECTED
        break;
      case Condition::DriveTooSmall:
        winsim::testing::LeaveFreeOnDriveC(1 << 20);
        break;
      case Condition::DriveFull:
        winsim::testing::LeaveFreeOnDriveC(0);
        break;
      case Condition::EditorRunning: {
        std::wstring editor = L"\"C:\\Program Files\\Quorvel 20\\quorvel.exe\"";
        PROCESS_INFORMATION info{};
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        ASSERT_TRUE(CreateProcessW(nullptr, editor.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &info));
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        break;
      }
      case Condition::SlowFileCopy:
        SetSetting("/msi/actionDelays", R"({"InstallFiles": 4000})");
        break;
      case Condition::CopyHeldAndConfigDenied:
        ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CLSID\\{6F2A94C1-3B7D-4E58-9A1C-52D80B7E43A6}"),
                  ERROR_SUCCESS);
        heldCopy_ = CreateFileW(L"C:\\ProgramData\\Quorvel 20\\Installation\\Quorvel20.exe",
                                GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(heldCopy_, INVALID_HANDLE_VALUE);
        SetSetting("/failures/files",
                   R"({"denyWrite": ["C:\\ProgramData\\Quorvel 20\\Installation\\app-config.json"]})");
        break;
      case Condition::Damaged: {
        program_ = InstallerInMachine();
        std::ofstream(Host(program_), std::ios::binary | std::ios::app) << "appended";
        break;
      }
      case Condition::NoClient:
        SetSetting("/com/classObjectTimeoutMs", "3000");
        break;
      case Condition::None:
      case Condition::EditTampered:
      case Condition::UnsignedOffer:
      case Condition::EditForX86:
        break;
    }
  }

  // Where a silent run leaves its reason when it was told to log: the "/log" file, or, when that file is
  // not there, the installer's records in the event log.
  std::string ReasonLeft(const std::wstring& arguments) const {
    const std::size_t at = arguments.find(L"/log=");
    const std::wstring file = arguments.substr(at + 5, arguments.find(L' ', at) - at - 5);
    if (fs::exists(Host(file))) return ReadHostFile(Host(file));
    std::string records;
    for (const auto& record : winsim::eventlog::ReadRecords())
      if (record.source == L"Quorvel 20 Installer")
        for (const std::wstring& text : record.strings) records += winsim::ToUtf8(text);
    return records;
  }

  winsim::testing::TempDir packages_;
  HANDLE holder_ = nullptr;
  HANDLE heldCopy_ = INVALID_HANDLE_VALUE;
  // The program of the row's run.
  std::wstring program_ = Installer();
};

TEST_P(OutcomeTableTest, TheRunEndsWithItsOutcome) {
  const OutcomeRow& row = GetParam();
  Prepare(row.before);
  DemoService service(root(), ServiceOptions(row));
  ASSERT_TRUE(service.ready());
  Impose(row.condition);
  // A click that asks a question is answered once the question is.
  for (const UserStep& step : row.steps)
    if (step.answeredLater) SetSetting("/ui/automationTimeoutMs", "120000");
  // A silent install is told where to log, as an administrator's deployment tells it, where the row names
  // no place.
  std::wstring arguments = row.arguments;
  if (arguments.starts_with(L"/quiet") && arguments.find(L"/log=") == std::wstring::npos)
    arguments += L" /log=" + std::wstring(kRunLog);
  const std::wstring command = L"\"" + program_ + L"\" " + arguments;
  const int code = row.steps.empty() ? WinsimRun(command) : RunAsUser(command, program_, row.steps);
  const std::string log = LogText();
  EXPECT_EQ(code, row.exitCode) << log;
  if (row.eventLogged) {
    EXPECT_TRUE(EventLogHolds(row.eventLogged)) << row.eventLogged;
  }
  if (!row.shown) return;
  EXPECT_EQ(LastShown(log), row.shown) << log;
  if (row.balloons) {
    EXPECT_EQ(BalloonsShown(log), *row.balloons) << log;
  }
  if (row.classRegistered) {
    EXPECT_EQ(ClassRegistered(), *row.classRegistered);
  }
  // A run told where to log ("/log=") leaves its reason there, or in the event log, and may keep it there
  // alone.
  const bool told = arguments.find(L"/log=") != std::wstring::npos;
  const std::string asked = told ? ReasonLeft(arguments) : std::string();
  if (told) {
    EXPECT_NE(asked, "") << "no reason where the run was told to log\n" << log;
  }
  EXPECT_NE((log + asked).find(row.logged), std::string::npos) << row.logged << "\n" << log << asked;
}

// clang-format off
const OutcomeRow kOutcomeRows[] = {
    // The silent install.
    {"QuietInstallsAFreshMachine", Before::Fresh, L"/quiet", {}, Condition::None,
     {}, 0, "", "Finished Quorvel 20 installer"},
    {"QuietFindsNothingToDo", Before::Installed, L"/quiet", {}, Condition::None,
     {}, 9, "", "Silent installation warning. Already up to date."},
    {"QuietMeetsAMissingModule", Before::Fresh, L"/quiet", {"--fail", "edit=404"}, Condition::None,
     {}, 6, "", "Downloading module edit failed: The server names no package: edit"},
    {"QuietMeetsARefusedPackage", Before::Fresh, L"/quiet", {}, Condition::EditTampered,
     {}, 10, "", "Downloading module edit failed: Module signature is invalid."},
    {"QuietCannotWriteTheInstallationRecord", Before::Fresh, L"/quiet", {}, Condition::RecordDenied,
     {}, 17, "", "Cannot write the installation record"},
    {"QuietWaitsForAnotherRunAndGivesUp", Before::Fresh, L"/quiet", {}, Condition::LockHeld,
     {}, 18, "", "Another installation still runs on this machine after 60 s; this run changes nothing"},
    {"QuietOnAFullDrive", Before::Fresh, L"/quiet", {}, Condition::DriveTooSmall,
     {}, 17, "", "Cannot copy the installer to C:\\ProgramData\\Quorvel 20\\Installation\\Quorvel20.exe"},
    {"QuietCompletesTheInstallationRecord", Before::RecordLeftOut, L"/quiet", {}, Condition::None,
     {}, 9, "", "Completing the installation record: main"},
    {"QuietMeetsAPackageForAnotherPlatform", Before::Fresh, L"/quiet", {}, Condition::EditForX86,
     {}, 10, "",
     "Downloading module edit failed: The package is the edit module's for the platform \"Intel\", not this "
     "Windows' \"x64\"."},
    {"QuietFromADamagedInstaller", Before::Fresh, L"/quiet", {}, Condition::Damaged,
     {}, 16, "", "Installer file is damaged."},
    {"QuietToldToLogIntoAMissingFolder", Before::Installed, L"/quiet /log=C:\\Missing\\run.log", {}, Condition::None,
     {}, 9, "",
     "The silent installation ended with code 9 (ModuleUpToDate): Silent installation warning. Already up to "
     "date."},
    {"QuietOnADriveTooSmallForItsLog", Before::Fresh, L"/quiet", {}, Condition::DriveFull,
     {}, 1620, "",
     "The silent installation ended with code 1620 (FatalError): Unknown error<br>\nFailed to write "
     "C:\\ProgramData\\Quorvel 20\\Installation\\app-config.json: WriteFile failed (error 112)"},
    // The quiet removal.
    {"QuietRemovalRemovesTheProduct", Before::Installed, L"/uninstall=quiet", {}, Condition::None,
     {}, 0, nullptr, nullptr},
    {"QuietRemovalFindsNothingInstalled", Before::Fresh, L"/uninstall=quiet", {}, Condition::None,
     {}, 9, nullptr, nullptr},
    {"QuietRemovalCannotDeleteTheEntry", Before::Installed, L"/uninstall=quiet", {}, Condition::EntryDenied,
     {}, 1620, nullptr, nullptr, "cannot be deleted: Access is denied."},
    // The module update the application asks for.
    {"AppUpdateUpdatesEarlierModules", Before::InstalledEarlier, L"/app-update=1", {}, Condition::None,
     {}, 0, "ShowBalloon type:AutoUpdate", "Show Completed view ..."},
    {"AppUpdateFindsNothingToDo", Before::Installed, L"/app-update=1", {}, Condition::None,
     {}, 9, "", "Nothing to update: every module is up to date"},
    {"AppUpdateMeetsAMissingModule", Before::InstalledEarlier, L"/app-update=1", {"--fail", "edit=404"},
     Condition::None,
     {{"#error-details", "#error-details"}, {"#next", "#next"}}, 6, "Show View error-details.html",
     "The server names no package: edit"},
    {"AppUpdateMeetsARefusedPackage", Before::InstalledEarlier, L"/app-update=1", {}, Condition::EditTampered,
     {{"#error-details", "#error-details"}, {"#next", "#next"}}, 10, "Show View error-details.html",
     "Module signature is invalid."},
    {"AppUpdateMeetsAnotherUpdate", Before::Installed, L"/app-update=1", {}, Condition::UpdateLockHeld,
     {}, 18, "", "Update already run, exit"},
    // The temporary copy that fetches a newer installer, with its window or without.
    {"UpdateStartRefusesAnUnsignedInstaller", Before::Fresh, L"/update=start", {}, Condition::UnsignedOffer,
     {{"#message", "#close"}}, 17, "Show View splash.htm", "Installer signature is invalid."},
    {"UpdateStartWithoutAWindowRefusesAnUnsignedInstaller", Before::Fresh, L"/update=start /installer-update", {},
     Condition::UnsignedOffer,
     {}, 17, "", "Installer signature is invalid."},
    {"UpdateStartFindsNothingNewer", Before::Fresh, L"/update=start", {}, Condition::None,
     {{"#message", "#close"}}, 9, "Show View splash.htm", "Update warning. Installer is already up to date."},
    {"UpdateStartMeetsAnotherUpdate", Before::Fresh, L"/update=start /installer-update", {}, Condition::UpdateLockHeld,
     {}, 18, "", "Update already run, exit"},
    // The scheduled check, and a start by COM that no client asks anything of.
    {"ScheduledCheckFindsNothingNewer", Before::Installed, L"/check-updates", {}, Condition::None,
     {}, 9, "", "New version available -> no"},
    {"ScheduledCheckHandsOverToATemporaryCopy", Before::Installed, L"/check-updates", {}, Condition::UnsignedOffer,
     {}, 0, "", "New version available -> yes"},
    {"ComStartThatNoClientUses", Before::Installed, L"-Embedding", {}, Condition::NoClient,
     {}, 0, "", "No client took an object within 3000 ms, the server ends"},
    // The user's install.
    {"AStartWithoutCom", Before::Fresh, L"", {}, Condition::ComRefused,
     {}, 1620, "", "The installer's run failed: 0x8000ffff"},
    {"TheUserInstallsAFreshMachine", Before::Fresh, L"", {}, Condition::None,
     {{"#Next", "#Next"}}, 0, "ShowBalloon type:Progress", "ThreadChecker finished"},
    {"TheUserLeavesTheWelcomePage", Before::Fresh, L"", {}, Condition::None,
     LeavingTheWelcomePage(), 420, "Show View interrupted.htm", "The user cancelled the installation", nullptr,
     std::vector<std::string>{}, false},
    {"TheUserLeavesTheCustomSetup", Before::Fresh, L"", {}, Condition::None,
     {{"#advanced_options", "#advanced_options"}, {"#options-tree", nullptr}, {"#no", "#no"}, {"#finish", "#finish"}},
     420, "Show View interrupted.htm", "The user cancelled the installation", nullptr, std::vector<std::string>{},
     false},
    // The main module's download holds half way: the work runs when the user closes the first balloon and
    // answers NO. Nothing stays installed, and the installer copy takes back its COM class.
    {"TheUserCancelsOnTheFirstBalloon", Before::Fresh, L"", {"--fail", "main=stall"}, Condition::None,
     {{"#Next", "#Next"}, {"#progress-text", ".close-btn", true}, {"#no", "#no"}, {"#finish", "#finish"}},
     420, "ShowBalloon type:Interrupted", "No module of the product is installed: its update task and COM class go",
     nullptr, std::vector<std::string>{"Progress", "Interrupted"}, false},
    {"TheUserMistypesQuiet", Before::Fresh, L"/qiuet", {}, Condition::None,
     LeavingTheWelcomePage(), 420, "Show View interrupted.htm", "Unknown switch \"/qiuet\": it is ignored"},
    {"TheUserMeetsAMissingModule", Before::Fresh, L"", {"--fail", "edit=404"}, Condition::None,
     {{"#Next", "#Next"}, {"#error-details", "#error-details"}, {"#next", "#next"}}, 6, "Show View error-details.html",
     "Downloading module edit failed: The server names no package: edit", nullptr,
     std::vector<std::string>{"Progress", "Progress"}},
    // The checker's balloon is the one that tells, once all work ended; its close ends the run as it came
    // out, asking nothing. The main module stays, and so does the installer copy's COM class.
    {"TheUserClosesTheFailedInstallsBalloon", Before::Fresh, L"", {"--fail", "edit=404"}, Condition::None,
     {{"#Next", "#Next"}, {"#error-details", ".close-btn"}}, 6, "ShowBalloon type:Progress",
     "return 6 (DownloadModuleFail)", nullptr, std::vector<std::string>{"Progress", "Progress"}, true},
    {"TheUserIsToldAnotherRunHoldsTheMachine", Before::Fresh, L"", {}, Condition::LockHeld,
     {{"#message", "#close"}}, 18, "", "Another installation runs on this machine: the user is told and the run ends"},
    {"TheUserMeetsAFullDrive", Before::Fresh, L"", {}, Condition::DriveTooSmall,
     {{"#Next", "#Next"}, {"#finish", "#finish"}}, 17, "ShowBalloon type:Failed", "Cannot finish install process"},
    // The user's maintenance.
    {"TheUserRemovesTheProduct", Before::Installed, L"", {}, Condition::None,
     {{"#remove", "#remove"}, {"#next", "#next"}, {"#finish", "#finish"}}, 0, nullptr, nullptr},
    {"TheUserRepairsTheProduct", Before::Installed, L"", {}, Condition::None,
     {{"#repair", "#repair"}, {"#run", nullptr}}, 0, "Show View repairing-finished.htm", "Repair result: 7"},
    {"TheUserRemovesByTheSwitch", Before::Installed, L"/uninstall", {}, Condition::None,
     {{"#remove", "#remove"}, {"#next", "#next"}, {"#finish", "#finish"}}, 0, nullptr, nullptr},
    {"TheUserModifies", Before::Installed, L"/modify", {}, Condition::None,
     {{"#next", "#next"}, {"#run", nullptr}}, 0, "Show View modyfing-finished.htm", "Modify result: 0"},
    {"TheUserCancelsTheRemovalWhereApplicationsAreToClose", Before::Installed, L"/uninstall", {},
     Condition::EditorRunning,
     {{"#remove", "#remove"}, {"#next", "#next"}, {"#atomatically-close", nullptr}, {"#no", "#no"},
      {"#finish", "#finish"}}, 420, "Show View interrupted.htm",
     "Cancelled on the close-applications page before removing.htm"},
    {"TheUsersRemovalCannotDeleteTheEntry", Before::Installed, L"", {}, Condition::EntryDenied,
     {{"#remove", "#remove"}, {"#next", "#next"}, {"#finish", "#finish"}}, 1620, nullptr, nullptr,
     "cannot be deleted: Access is denied."},
    {"TheUserCancelsTheRepair", Before::Installed, L"", {}, Condition::SlowFileCopy,
     {{"#repair", "#repair"}, {"#cancel", "#cancel"}, {"#finish", "#finish"}}, 420, "ShowBalloon type:Interrupted",
     "Repair result: 420"},
    {"TheUserCancelsTheModification", Before::Installed, L"/modify", {}, Condition::SlowFileCopy,
     {{"#next", "#next"}, {"#cancel", "#cancel"}, {"#finish", "#finish"}}, 420, "ShowBalloon type:Interrupted",
     "Modify result: 420"},
    {"TheUsersRepairCannotRegisterTheInstallerNorSaveItsConfiguration", Before::Installed, L"", {},
     Condition::CopyHeldAndConfigDenied,
     {{"#repair", "#repair"}, {"#error-details", "#error-details"}, {"#next", "#next"}}, 17,
     "Show View error-details.html", "Repair result: 17"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, OutcomeTableTest, ::testing::ValuesIn(kOutcomeRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace installer_test
