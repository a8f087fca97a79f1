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
};

// What the row's run meets besides the machine.
enum class Condition {
  None,
  EditTampered,  // the service sends Edit's package with a byte changed after signing
  RecordDenied,  // the installation record's key cannot be written
  EntryDenied,   // the Programs and Features entries cannot be written or deleted
  LockHeld,      // another run holds the installation lock
  NoClient,      // a start by COM that no client asks anything of
  ComRefused,    // no thread can enter a COM apartment
  DriveFull,     // drive C: has no room for the installer's copy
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
  // Where the row says: every balloon the run showed, in order ("Progress", "Interrupted"), and whether
  // the installer copy's COM class is registered afterwards.
  std::optional<std::vector<std::string>> balloons = std::nullopt;
  std::optional<bool> classRegistered = std::nullopt;
};

std::ostream& operator<<(std::ostream& out, const OutcomeRow& row) {
  return out << row.name;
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
    winsim::testing::EndOtherProcesses();
    InstallerTest::TearDown();
  }

  void Prepare(Before before) {
    if (before == Before::Fresh) return;
    DemoService service(root(), before == Before::InstalledEarlier
                                    ? std::vector<std::string>{"--modules", "20.0.9.1"}
                                    : std::vector<std::string>{});
    ASSERT_TRUE(service.ready());
    ASSERT_EQ(WinsimRun(L"\"" + Installer() + L"\" /quiet"), 0) << LogText();
    fs::remove_all(Host(kProductLogs));
  }

  // The service's options for the row, with what its condition needs of the service.
  std::vector<std::string> ServiceOptions(const OutcomeRow& row) {
    std::vector<std::string> options = row.service;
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
        SetSetting("/failures/registry", R"({"denyWrite": ["HKLM\\Software\\Quorvel 20\\Installation"]})");
        break;
      case Condition::EntryDenied:
        SetSetting("/failures/registry",
                   R"({"denyWrite": ["HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"]})");
        break;
      case Condition::LockHeld: {
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"holder ready");
        std::wstring command = L"\"" + machine().WindowsPath(TEST_CHILD) +
                               L"\" mutex \"Global\\Quorvel20 Installation Lock\" \"holder ready\"";
        PROCESS_INFORMATION info{};
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &info));
        CloseHandle(info.hThread);
        holder_ = info.hProcess;
        ASSERT_EQ(WaitForMultipleObjects(2, std::array<HANDLE, 2>{ready, holder_}.data(), FALSE, 30000),
                  WAIT_OBJECT_0);
        CloseHandle(ready);
        break;
      }
      case Condition::ComRefused:
        SetSetting("/failures/CoInitializeEx", "-2147418113");  // E_UNEXPECTED
        break;
      case Condition::DriveFull:
        winsim::testing::LeaveFreeOnDriveC(1 << 20);
        break;
      case Condition::NoClient:
        SetSetting("/com/classObjectTimeoutMs", "3000");
        break;
      case Condition::None:
      case Condition::EditTampered:
        break;
    }
  }

  winsim::testing::TempDir packages_;
  HANDLE holder_ = nullptr;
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
  // A silent install is told where to log, as an administrator's deployment tells it.
  const bool silent = std::wstring(row.arguments) == L"/quiet";
  const std::wstring command =
      L"\"" + Installer() + L"\" " + row.arguments + (silent ? L" /log=" + std::wstring(kRunLog) : L"");
  const int code = row.steps.empty() ? WinsimRun(command) : RunAsUser(command, Installer(), row.steps);
  const std::string log = LogText();
  EXPECT_EQ(code, row.exitCode) << log;
  if (!row.shown) return;
  EXPECT_EQ(LastShown(log), row.shown) << log;
  // A silent install may keep its reason in its "/log" file alone.
  const std::string asked = silent ? ReadHostFile(Host(kRunLog)) : std::string();
  EXPECT_NE((log + asked).find(row.logged), std::string::npos) << row.logged << "\n" << log << asked;
  if (row.balloons) {
    EXPECT_EQ(BalloonsShown(log), *row.balloons) << log;
  }
  if (row.classRegistered) {
    EXPECT_EQ(ClassRegistered(), *row.classRegistered);
  }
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
    {"QuietOnAFullDrive", Before::Fresh, L"/quiet", {}, Condition::DriveFull,
     {}, 17, "", "Cannot copy the installer to C:\\ProgramData\\Quorvel 20\\Installation\\Quorvel20.exe"},
    // The quiet removal.
    {"QuietRemovalRemovesTheProduct", Before::Installed, L"/uninstall=quiet", {}, Condition::None,
     {}, 0, nullptr, nullptr},
    {"QuietRemovalFindsNothingInstalled", Before::Fresh, L"/uninstall=quiet", {}, Condition::None,
     {}, 9, "", "Nothing to remove: the product is not installed"},
    // The module update the application asks for.
    {"AppUpdateUpdatesEarlierModules", Before::InstalledEarlier, L"/app-update=1", {}, Condition::None,
     {}, 0, "ShowBalloon type:AutoUpdate", "Show Completed view ..."},
    {"AppUpdateFindsNothingToDo", Before::Installed, L"/app-update=1", {}, Condition::None,
     {}, 9, "", "Nothing to update: every module is up to date"},
    {"AppUpdateMeetsAMissingModule", Before::InstalledEarlier, L"/app-update=1", {"--fail", "edit=404"},
     Condition::None,
     {}, 6, "ShowBalloon type:AutoUpdate", "The server names no package: edit"},
    {"AppUpdateMeetsARefusedPackage", Before::InstalledEarlier, L"/app-update=1", {}, Condition::EditTampered,
     {}, 10, "ShowBalloon type:AutoUpdate", "Module signature is invalid."},
    // The scheduled check, and a start by COM that no client asks anything of.
    {"ScheduledCheckFindsNothingNewer", Before::Installed, L"/check-updates", {}, Condition::None,
     {}, 9, "", "New version available -> no"},
    {"ComStartThatNoClientUses", Before::Installed, L"-Embedding", {}, Condition::NoClient,
     {}, 0, "", "No client took an object within 3000 ms, the server ends"},
    // The user's install.
    {"AStartWithoutCom", Before::Fresh, L"", {}, Condition::ComRefused,
     {}, 1620, "", "The installer's run failed: 0x8000ffff"},
    {"TheUserInstallsAFreshMachine", Before::Fresh, L"", {}, Condition::None,
     {{"#Next", "#Next"}}, 0, "ShowBalloon type:Progress", "ThreadChecker finished"},
    {"TheUserLeavesTheWelcomePage", Before::Fresh, L"", {}, Condition::None,
     LeavingTheWelcomePage(), 420, "Show View interrupted.htm", "The user cancelled the installation",
     std::vector<std::string>{}, false},
    {"TheUserLeavesTheCustomSetup", Before::Fresh, L"", {}, Condition::None,
     {{"#advanced_options", "#advanced_options"}, {"#options-tree", nullptr}, {"#no", "#no"}, {"#finish", "#finish"}},
     420, "Show View interrupted.htm", "The user cancelled the installation", std::vector<std::string>{}, false},
    // The main module's download holds half way: the work runs when the user closes the first balloon and
    // answers NO. Nothing stays installed, and the installer copy takes back its COM class.
    {"TheUserCancelsOnTheFirstBalloon", Before::Fresh, L"", {"--fail", "main=stall"}, Condition::None,
     {{"#Next", "#Next"}, {"#progress-text", ".close-btn", true}, {"#no", "#no"}, {"#finish", "#finish"}},
     420, "ShowBalloon type:Interrupted", "No module of the product is installed: its update task and COM class go",
     std::vector<std::string>{"Progress", "Interrupted"}, false},
    {"TheUserMeetsAMissingModule", Before::Fresh, L"", {"--fail", "edit=404"}, Condition::None,
     {{"#Next", "#Next"}, {"#error-details", "#error-details"}, {"#next", "#next"}}, 6, "Show View error-details.html",
     "Downloading module edit failed: The server names no package: edit", std::vector<std::string>{"Progress", "Progress"}},
    // The checker's balloon is the one that tells, once all work ended; its close ends the run as it came
    // out, asking nothing. The main module stays, and so does the installer copy's COM class.
    {"TheUserClosesTheFailedInstallsBalloon", Before::Fresh, L"", {"--fail", "edit=404"}, Condition::None,
     {{"#Next", "#Next"}, {"#error-details", ".close-btn"}}, 6, "ShowBalloon type:Progress",
     "return 6 (DownloadModuleFail)", std::vector<std::string>{"Progress", "Progress"}, true},
    {"TheUserIsToldAnotherRunHoldsTheMachine", Before::Fresh, L"", {}, Condition::LockHeld,
     {{"#message", "#close"}}, 18, "", "Another installation runs on this machine: the user is told and the run ends"},
    {"TheUserMeetsAFullDrive", Before::Fresh, L"", {}, Condition::DriveFull,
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
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, OutcomeTableTest, ::testing::ValuesIn(kOutcomeRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace installer_test
