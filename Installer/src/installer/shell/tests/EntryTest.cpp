#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/eventlog.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/host_file.h>
#include <winsim/memory.h>
#include <winsim/msi.h>
#include <winsim/process.h>
#include <winsim/resource.h>
#include <winsim/security.h>
#include <winsim/sync.h>
#include <winsim/testing/folder_chain.h>
#include <winsim/testing/processes.h>
#include <winsim/text.h>
#include <winsim/trust.h>
#include <winsim/user.h>

#include <nlohmann/json.hpp>

#include "InstallerRun.h"
#include "ModuleInstalled.h"
#include "SetupLogServer.h"
#include "integration/TempFolderMark.h"
#include "registry/RegistryWrapper.h"
#include "version/InstallationRegistryKey.h"

extern char** environ;

namespace installer_test {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kTempFolder = L"C:\\ProgramData\\Quorvel 20\\Installation\\Temp";

// The records of the log text whose message holds `part`, in order.
std::vector<std::string> Records(const std::string& log, const std::string& part) {
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (line.find(part) != std::string::npos) found.push_back(line);
    start = end + 1;
  }
  return found;
}

// The file's own access list as text ("D:P(A;;...;;;WD)"); empty when it cannot be read.
std::wstring ListOf(const std::wstring& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return {};
  LPWSTR text = nullptr;
  std::wstring list;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                           DACL_SECURITY_INFORMATION, &text, nullptr)) {
    list = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return list;
}

class EntryTest : public InstallerTest {
 protected:
  // The build's signature verifies on the machine: interactive runs go past the check.
  void TrustTheBuild() { winsim::trust::AddRoots(*winsim::hostfile::Read(SIGNING_ROOT)); }
  void TearDown() override {
    winsim::testing::EndOtherProcesses();
    InstallerTest::TearDown();
  }
  int Run(const std::wstring& arguments) { return WinsimRun(L"\"" + Installer() + L"\" " + arguments); }
  // An interactive run that the user leaves on its first page: cancelled.
  int RunLeavingWelcome(const std::wstring& arguments) {
    return RunAsUser(L"\"" + Installer() + L"\" " + arguments, Installer(), LeavingTheWelcomePage());
  }
  // The installer with a configuration changed after signing, made once per test.
  int RunDamaged(const std::wstring& arguments) { return WinsimRun(L"\"" + Damaged() + L"\" " + arguments); }
  const std::wstring& Damaged() {
    if (damaged_.empty())
      damaged_ = InstallerWithConfiguration(SignedConfiguration().dump(2).replace(0, 1, "{\"changed\": 1,"));
    return damaged_;
  }
  // A damaged run that shows its error popup, closed as a user would.
  int RunDamagedClosingPopup(const std::wstring& arguments) {
    Damaged();
    auto run = std::async(std::launch::async, [&] { return RunDamaged(arguments); });
    auto installer = winsim::testing::FindProcessByImage(damaged_);
    while (!installer) {
      if (run.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) {
        ADD_FAILURE() << "the run ended without its popup";
        return run.get();
      }
      installer = winsim::testing::FindProcessByImage(damaged_);
    }
    const std::string pid = std::to_string(installer->pid);
    int code = 0;
    const auto windows =
        nlohmann::json::parse(Winsim({"ui", "wait", pid, "window", "GuiFramework::HtmlView"}, &code));
    EXPECT_EQ(code, 0);
    for (const auto& window : windows) {
      if (window.value("class", "") != "GuiFramework::HtmlView") continue;
      EXPECT_NE(
          Winsim({"ui", "dump", pid, window["window"].get<std::string>()}).find("Installer file is damaged."),
          std::string::npos);
      EXPECT_EQ(Winsim({"ui", "click", pid, window["window"].get<std::string>(), "#close"}, &code), "");
      EXPECT_EQ(code, 0);
    }
    return run.get();
  }
  bool Logged(const std::string& part) const { return LogText().find(part) != std::string::npos; }

  std::wstring damaged_;

  // A process of the machine that runs until it is ended; `mutex` makes it hold that mutex first.
  HANDLE StartChild(const std::wstring& mutex = L"") {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"child ready");
    std::wstring command = L"\"" + machine().WindowsPath(TEST_CHILD) + L"\" " +
                           (mutex.empty() ? L"wait" : L"mutex \"" + mutex + L"\" \"child ready\"");
    PROCESS_INFORMATION info{};
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info));
    CloseHandle(info.hThread);
    if (!mutex.empty()) {
      EXPECT_EQ(WaitForMultipleObjects(2, std::array<HANDLE, 2>{ready, info.hProcess}.data(), FALSE, 30000),
                WAIT_OBJECT_0);
    }
    CloseHandle(ready);
    return info.hProcess;
  }
  static void End(HANDLE process) {
    TerminateProcess(process, 0);
    WaitForSingleObject(process, 30000);
    CloseHandle(process);
  }
};

struct RowCase {
  const char* name;
  const wchar_t* arguments;
  bool damaged;
  int code;
  std::vector<const char*> logged;
  std::vector<const char*> notLogged;
  // What a user does in an interactive run.
  std::vector<UserStep> user = {};
  // A damaged configuration is told in a popup, which the user closes.
  bool popup = false;
};

// A row shows as its name in the test list.
void PrintTo(const RowCase& row, std::ostream* out) {
  *out << row.name;
}

// A parent id of 600 digits: the log carries an excerpt of it, not the whole.
const std::wstring kLongParentId = L"/CleanupTempFolder /ParentProcessId=" + std::wstring(600, L'7');
const std::string kMoreThanAnExcerpt(513, '7');

const RowCase kRows[] = {
    {"BuildWinsOverEverySwitch",
     L"-build /quiet /update",
     false,
     1,
     {"Build failed, code 1"},
     {"is not available"}},
    {"RegistrationSkipsTheConfigurationCheckAndTheGuard",
     L"/regserver",
     true,
     0,
     {"[D]", "staring Quorvel 20 installer", "return 0 (Success)"},
     {"checking if prev instance", "Installer file is damaged"}},
    {"CleanupWithoutAParent", L"/CleanupTempFolder", false, 0, {"Remove temp folder"}, {}},
    {"ThePluginRescanAsksTheApplication",
     L"/call-rescan-plugins",
     false,
     0,
     {"RescanPlugins failed"},
     {"is not available"}},
    {"CleanupWithAParentIdThatIsNoNumber",
     L"/CleanupTempFolder /ParentProcessId=abc",
     false,
     0,
     {"[W]", "Parent process id is not a number: \"abc\""},
     {"Remove temp folder"}},
    {"CleanupWithAParentIdTooLarge",
     L"/CleanupTempFolder /ParentProcessId=4294967296",
     false,
     0,
     {"[W]"},
     {"Remove temp folder"}},
    {"CleanupWithAParentIdOfSixHundredDigits",
     kLongParentId.c_str(),
     false,
     0,
     {"Parent process id is not a number: \"777", "... (600 bytes)\", cancel cleanup action"},
     {"Remove temp folder", kMoreThanAnExcerpt.c_str()}},
    // A switch of the command line that would end the log's line and forge the next one stays on its line.
    {"AnUnknownSwitchWithALineBreakStaysOnItsLine",
     L"/CleanupTempFolder \"/forge\r\n[E] forged\"",
     false,
     0,
     {"Unknown switch \"/forge\\r\\n[e] forged\": it is ignored"},
     {"\n[e] forged"}},
    {"CleanupWithAnEndedParent",
     L"/CleanupTempFolder /ParentProcessId=99999",
     false,
     0,
     {"The parent process PID:99999 has ended", "Remove temp folder"},
     {"Failed to check for parent process"}},
    {"TheConfigurationCheckComesBeforeTheSelfUpdate",
     L"/check-updates",
     true,
     16,
     {"Installer file is damaged."},
     {"self-update", "ErrorMessagePresenter::Show"}},
    {"ADamagedConfigurationIsReported",
     L"",
     true,
     16,
     {"ErrorMessagePresenter::Show <b>Installer file is damaged.</b>"},
     {},
     {},
     true},
    {"ASilentRunReportsNothing", L"/quiet", true, 16, {}, {"ErrorMessagePresenter::Show"}},
    // Runs that nobody watches end with the code, and wait for no answer.
    {"AQuietRemovalWithADamagedConfigurationShowsNothing",
     L"/uninstall=quiet",
     true,
     16,
     {"Installer file is damaged."},
     {"ErrorMessagePresenter::Show"}},
    {"AComStartWithADamagedConfigurationShowsNothing",
     L"-Embedding",
     true,
     16,
     {"Installer file is damaged."},
     {"ErrorMessagePresenter::Show"}},
    {"TheSelfUpdatesFinishingStepWithADamagedConfigurationShowsNothing",
     L"/update=finish",
     true,
     16,
     {"Installer file is damaged."},
     {"ErrorMessagePresenter::Show"}},
    {"AQuietRemovalOfAnUntrustedInstallerEndsWithoutAPopup",
     L"/uninstall=quiet",
     false,
     1,
     {"Installer signature is invalid.", "return 1 (InstallerBadSign)"},
     {"Uninstalling"}},
    {"AComStartOfAnUntrustedInstallerEndsWithoutAPopup",
     L"-Embedding",
     false,
     1,
     {"Installer signature is invalid.", "return 1 (InstallerBadSign)"},
     {"-Embedding mode ..."}},
    {"TheFinishingStepOfASelfUpdateRefusesAnUntrustedInstaller",
     L"/update=finish",
     false,
     17,
     {"New version available -> no", "Installer signature is invalid.",
      "Cannot finish update process: no installed copy"},
     {"Starting \""}},
};

// Runs that show the installer's interface, on a machine that trusts the build.
const RowCase kInteractiveRows[] = {
    {"APlainStartChecksForANewerInstallerFirst",
     L"/lang=de",
     false,
     420,
     {"Check if new version available ...", "New version available -> no", "Show View welcome.htm",
      "The user cancelled the installation", "return 420 (Cancel)"},
     {"CopyRegApplication"},
     LeavingTheWelcomePage()},
    {"TheCheckIsSkippedWhereTheRunSaysSo",
     L"/no-check-updates",
     false,
     420,
     {"Show View welcome.htm", "return 420 (Cancel)"},
     {"Check if new version available"},
     LeavingTheWelcomePage()},
    {"ACrashTestForTheInterfaceFaultsWhenTheFirstPageIsChosen",
     L"/action_make_crash=normal_ui /welcome",
     false,
     1,
     {"Init GUI ...", "do crash"},
     {"Finished Quorvel 20 installer", "Show View welcome.htm"},
     {{"#not-send-report", "#close"}}},
    {"ASelfUpdateRunWithNoNewerInstallerOnOfferTellsTheUserOnItsPage",
     L"/update=start",
     false,
     9,
     {"Show View splash.htm", "Check if new version available ...", "New version available -> no",
      "Update warning. Installer is already up to date.", "return 9 (ModuleUpToDate)"},
     {"checking if prev instance"},
     {{"#message", "#close"}}},
};

// One process start per row, so that the rows run side by side.
class EntryRowTest : public EntryTest, public ::testing::WithParamInterface<RowCase> {};

class EntryInteractiveRowTest : public EntryRowTest {};

TEST_P(EntryRowTest, EachCommandLineTakesItsRow) {
  const RowCase& row = GetParam();
  SetLogLevel(L"Debug");
  WriteFile(std::wstring(kTempFolder) + L"\\left.txt", "left behind");
  WriteFile(std::wstring(kTempFolder) + L"\\" + TrelisInstaller::kTempFolderMark, "");
  // A run that waited for an answer would not end: it is waited for a bounded time.
  const std::wstring installer = row.damaged ? Damaged() : Installer();
  EXPECT_EQ(row.popup ? RunDamagedClosingPopup(row.arguments)
                      : RunAsUser(L"\"" + installer + L"\" " + row.arguments, installer, {}),
            row.code);
  const std::string log = LogText();
  for (const char* part : row.logged) EXPECT_NE(log.find(part), std::string::npos) << part << "\n" << log;
  for (const char* part : row.notLogged) EXPECT_EQ(log.find(part), std::string::npos) << part << "\n" << log;
  EXPECT_EQ(Records(log, "Finished Quorvel 20 installer").size(), 1u) << log;
}

INSTANTIATE_TEST_SUITE_P(Rows, EntryRowTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<RowCase>& info) { return info.param.name; });

TEST_P(EntryInteractiveRowTest, EachCommandLineTakesItsRow) {
  const RowCase& row = GetParam();
  TrustTheBuild();
  SetLogLevel(L"Debug");
  const std::wstring installer = InstallerInMachine();
  EXPECT_EQ(RunAsUser(L"\"" + installer + L"\" " + row.arguments, installer, row.user), row.code);
  const std::string log = LogText();
  for (const char* part : row.logged) EXPECT_NE(log.find(part), std::string::npos) << part << "\n" << log;
  for (const char* part : row.notLogged) EXPECT_EQ(log.find(part), std::string::npos) << part << "\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Rows, EntryInteractiveRowTest, ::testing::ValuesIn(kInteractiveRows),
                         [](const ::testing::TestParamInfo<RowCase>& info) { return info.param.name; });

TEST_F(EntryTest, ARunEndsThroughTheShutDownStepsInOrder) {
  TrustTheBuild();
  SetLogLevel(L"Debug");
  // A pages folder that is not there leaves the pages of the resources.
  RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, GetProductRegistryKey(),
                              L"Use filesystem resources storage", L"C:\\no pages");
  EXPECT_EQ(RunLeavingWelcome(L"/Debug"), 420);
  const std::string log = LogText();
  EXPECT_TRUE(Logged("The resources storage folder C:\\no pages does not exist")) << log;
  const char* order[] = {"staring Quorvel 20 installer, version ",
                         "cmd: ",
                         "checking if prev instance of Quorvel20.exe is in progress ...",
                         "prev instance doesn't exist",
                         "Init GUI ...",
                         "return 420 (Cancel)",
                         "[operator ()]: Shutdown GUI ...",
                         "[operator ()]: Shutdown Opts ...",
                         "[operator ()]: Shutdown Stat ...",
                         "[operator ()]: Shutdown HTTP ...",
                         "[I]",
                         "Finished Quorvel 20 installer"};
  std::size_t at = 0;
  for (const char* part : order) {
    const std::size_t found = log.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << " after offset " << at << "\n" << log;
    at = found;
  }
  EXPECT_EQ(Records(log, "[I]").size(), 4u)
      << "banner in two records, the new installation id and the closing one\n"
      << log;
}

// The quiet removal shows no page that would wait for a user: the run ends by
// itself, and the removal's last step has taken the installer's own folder
// (its logs with it). A module file in use makes Windows Installer finish
// that module at the next restart (3010): the removal goes on with the next
// module, and the run reports what it left, nothing. Being quiet, it writes
// nothing on its standard output or error, not after its log closed either.
TEST_F(EntryTest, AQuietRemovalRunsToItsEndWithoutAPage) {
  TrustTheBuild();
  SetLogLevel(L"Debug");
  ASSERT_NO_FATAL_FAILURE(InstallMain());
  const std::wstring edit = L"C:\\Packages\\quorvel-20-edit-module-20.0.10.3187-x64.msi";
  fs::copy_file(fs::path(QUORVEL_PACKAGES_DIR) / "quorvel-20-edit-module-20.0.10.3187-x64.msi", Host(edit));
  ASSERT_EQ(MsiInstallProductW(edit.c_str(), L"REBOOT=ReallySuppress"), ERROR_SUCCESS);
  HANDLE held = CreateFileW(L"C:\\Program Files\\Quorvel 20\\edit\\edit.dat", GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  std::string output;
  EXPECT_EQ(WinsimRun(L"\"" + Installer() + L"\" /uninstall=quiet", &output), 0);
  EXPECT_EQ(output, "");
  CloseHandle(held);
  std::vector<std::optional<DWORD>> removals;
  for (const auto& start : winsim::process::ListStarts())
    if (start.process.commandLine.find(L"msiexec.exe\" /quiet /norestart /uninstall") != std::wstring::npos)
      removals.push_back(start.exitCode);
  EXPECT_EQ(removals, (std::vector<std::optional<DWORD>>{3010u, 0u}));
  EXPECT_FALSE(Installed(tavr::Edit));
  EXPECT_FALSE(Installed(tavr::Main));
  EXPECT_FALSE(fs::exists(Host(L"C:\\ProgramData\\Quorvel 20\\Installation")));
}

// The desktop shell that a quiet removal starts again holds none of the
// run's output: `winsim run ... | tail -1` returns once the run's own
// processes have ended.
TEST_F(EntryTest, TheShellAQuietRemovalStartsHoldsNoneOfTheRunsOutput) {
  TrustTheBuild();
  ASSERT_NO_FATAL_FAILURE(InstallMain());
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string tool = WINSIM_TOOL, run = "run",
              line = winsim::ToUtf8(L"\"" + Installer() + L"\" /uninstall=quiet");
  char* argv[] = {tool.data(), run.data(), line.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << LogText();
  EXPECT_TRUE(winsim::testing::FindProcessByImage(L"C:\\Windows\\explorer.exe"))
      << "the shell was not started";
  // Processes of the run that end by themselves (the clean-up of the temporary folder) may hold the
  // output a little longer; the shell runs on.
  pollfd readable{out[0], POLLIN, 0};
  bool closed = false;
  char buffer[4096];
  while (!closed && ::poll(&readable, 1, 60'000) > 0) closed = ::read(out[0], buffer, sizeof buffer) == 0;
  ::close(out[0]);
  EXPECT_TRUE(closed) << "a process of the machine holds the run's output";
}

// A Ctrl-C at `winsim run` reaches the installer as the console's Ctrl-C: the
// run is cancelled, not crashed. One Warning line says so and the installer
// ends 420, leaving nothing of a crash (no Fatal line, no dump, which the
// Debug level would keep, no event record, no report box).
TEST_F(EntryTest, ACtrlCCancelsTheRunAndIsNoCrash) {
  TrustTheBuild();
  SetLogLevel(L"Debug");
  const std::wstring installer = InstallerInMachine();
  const fs::path codeFile = root() / "code.txt";
  std::string tool = WINSIM_TOOL, run = "run", option = "--exit-code-file", file = codeFile.string(),
              line = winsim::ToUtf8(L"\"" + installer + L"\"");
  char* argv[] = {tool.data(), run.data(), option.data(), file.data(), line.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  bool ended = false;
  const auto shown = WaitForWindowWith(installer, "#Next", [&] {
    if (!ended) ended = ::waitpid(pid, &status, WNOHANG) == pid;
    return ended;
  });
  ASSERT_TRUE(shown) << LogText();
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT) << status;
  EXPECT_EQ(ReadHostFile(codeFile), "420\n");
  const std::string log = LogText();
  EXPECT_NE(log.find("Interrupted by Ctrl-C: the run ends cancelled (420)"), std::string::npos) << log;
  EXPECT_EQ(log.find("has crashed"), std::string::npos) << log;
  for (const auto& entry : fs::directory_iterator(Host(L"C:\\inst")))
    EXPECT_NE(entry.path().extension(), ".dmp") << entry.path();
  EXPECT_TRUE(winsim::eventlog::ReadRecords().empty());
  EXPECT_TRUE(winsim::user::RecordedMessageBoxes().empty());
}

TEST_F(EntryTest, AToolRunAtInfoWritesNeitherBannerNorClosingRecord) {
  // The user has made their temporary folder a junction to a folder of the
  // administrators' holding folders of the installer's names: the clean-up
  // run leaves everything there as it was.
  const std::wstring temp = L"C:\\Users\\User\\AppData\\Local\\Temp";
  const std::wstring target = L"C:\\Program Files\\Other";
  WriteFile(target + L"\\Quorvel20\\20.0.1.1\\app.exe", "other");
  WriteFile(target + L"\\Quorvel 20\\data.txt", "other");
  fs::create_directories(Host(temp));
  fs::rename(Host(temp), Host(temp + L".own"));
  ASSERT_TRUE(winsim::files::CreateJunction(temp, target));

  EXPECT_EQ(Run(L"/CleanupTempFolder"), 0);
  const std::string log = LogText();
  EXPECT_EQ(log.find("staring"), std::string::npos) << log;
  EXPECT_EQ(log.find("Finished"), std::string::npos) << log;
  EXPECT_EQ(winsim::hostfile::Read(Host(target + L"\\Quorvel20\\20.0.1.1\\app.exe")), "other") << log;
  EXPECT_EQ(winsim::hostfile::Read(Host(target + L"\\Quorvel 20\\data.txt")), "other") << log;
}

// A tool run at Info has nothing to log and leaves no log file; at Debug it
// leaves its one file.
TEST_F(EntryTest, ARunThatLogsNothingLeavesNoLogFile) {
  const fs::path logs = Host(L"C:\\ProgramData\\Quorvel 20\\Installation\\logs");
  for (const auto& [level, files] : {std::pair{L"Info", 0}, std::pair{L"Debug", 1}}) {
    SCOPED_TRACE(winsim::ToUtf8(level));
    SetLogLevel(level);
    EXPECT_EQ(Run(L"/CleanupTempFolder"), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(logs), fs::directory_iterator()), files);
  }
}

// Another run holds the machine: the same user's interactive installer (its single-instance guard) or any
// run that changes the installation (the machine's installation lock). A start with pages is told so in its
// error popup and ends with 18 once the user closes it; a quiet removal ends with 18 without a window, the
// product untouched. Killed, the holder leaves the machine free.
struct HeldCase {
  const char* name;
  const wchar_t* object;
  const char* logged;  // what the refused start with pages logs
  size_t guardsTaken;  // the runs that took the single-instance guard, the last one among them
};

class HeldMachineTest : public EntryTest, public ::testing::WithParamInterface<HeldCase> {
 protected:
  // A start with pages that shows the error popup, closed as a user would; its exit code.
  int RunClosingPopup(const std::wstring& arguments) {
    auto run = std::async(std::launch::async, [&] { return Run(arguments); });
    const auto ended = [&run] {
      return run.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
    };
    const auto popup = WaitForWindowWith(Installer(), "#close", ended);
    if (!popup) {
      ADD_FAILURE() << "no error popup\n" << LogText();
      winsim::testing::EndOtherProcesses();
      return run.get();
    }
    {
      EXPECT_NE(DumpOf(*popup).dump().find(
                    "is being installed, changed or removed by another run of its installer"),
                std::string::npos)
          << DumpOf(*popup).dump();
      ClickIn(*popup, "#close");
    }
    return run.get();
  }
};

const HeldCase kHeldCases[] = {
    {"TheUsersInstallerRuns", L"Quorvel20 Installer Mutex",
     "The installer process Quorvel20.exe is already launched and in progress, so exit", 1},
    {"AnotherInstallationRuns", L"Global\\Quorvel20 Installation Lock",
     "Another installation still runs on this machine after 3 s; this run changes nothing", 3},
};

TEST_P(HeldMachineTest, ASecondStartIsToldAndEndsWith18) {
  const HeldCase& row = GetParam();
  TrustTheBuild();
  SetLogLevel(L"Debug");
  HANDLE holder = StartChild(row.object);
  EXPECT_EQ(RunClosingPopup(L"/welcome"), 18);
  EXPECT_EQ(Records(LogText(), row.logged).size(), 1u) << LogText();
  EXPECT_TRUE(Logged("return 18 (InstallerAlreadyLaunched)"));
  EXPECT_EQ(Run(L"/uninstall=quiet"), 18);

  End(holder);
  EXPECT_EQ(RunLeavingWelcome(L"/welcome"), 420);
  EXPECT_EQ(Records(LogText(), "prev instance doesn't exist").size(), row.guardsTaken);
}

INSTANTIATE_TEST_SUITE_P(Rows, HeldMachineTest, ::testing::ValuesIn(kHeldCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A start by COM that no client has asked anything of keeps nobody out: a user's start shows its pages.
TEST_F(EntryTest, AnIdleStartByComLetsAUsersStartShowItsPages) {
  TrustTheBuild();
  SetLogLevel(L"Debug");
  // Started from a copy of its own, so that the user's windows are told apart by their program.
  const std::wstring copy = InstallerInMachine();
  auto server =
      std::async(std::launch::async, [&copy] { return WinsimRun(L"\"" + copy + L"\" -Embedding"); });
  const EndsTheRun ends;
  while (!Logged("-Embedding mode ...")) {
    ASSERT_EQ(server.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout) << LogText();
  }
  EXPECT_EQ(RunLeavingWelcome(L"/welcome"), 420) << LogText();
}

TEST_F(EntryTest, TheTemporaryFoldersGoOnlyOnceTheParentHasEnded) {
  SetLogLevel(L"Debug");
  WriteFile(std::wstring(kTempFolder) + L"\\left.txt", "left behind");
  WriteFile(std::wstring(kTempFolder) + L"\\" + TrelisInstaller::kTempFolderMark, "");
  // A tree deeper than a host path can name goes too.
  winsim::testing::MakeFolderChain(Host(kTempFolder), 3000, "d", "f");
  HANDLE parent = StartChild();
  const DWORD pid = GetProcessId(parent);
  auto cleanup = std::async(std::launch::async, [&] {
    return Run(L"/CleanupTempFolder /ParentProcessId=" + std::to_wstring(pid));
  });
  // The run waits for its parent: nothing is removed while it lives.
  while (!Logged("Wait for parent process PID:" + std::to_string(pid) + " ...")) {
    ASSERT_EQ(cleanup.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout) << LogText();
  }
  EXPECT_TRUE(fs::exists(Host(kTempFolder)));
  End(parent);
  EXPECT_EQ(cleanup.get(), 0);
  EXPECT_FALSE(fs::exists(Host(kTempFolder))) << LogText();
}

TEST_F(EntryTest, ADamagedConfigurationIsReportedToAnalyticsUnlessTheRunIsSilent) {
  analytics_test::SetupLogServer service;
  EXPECT_EQ(RunDamaged(L"/quiet"), 16);
  EXPECT_TRUE(service.Posts().empty());
  // A service that trickles its answer outlasts the run, which leaves its
  // report in the backup; the next run delivers it with its own and removes it.
  const fs::path backup = Host(L"C:\\ProgramData\\Quorvel 20\\Installation\\logs\\installation-log.json");
  service.Trickle();
  EXPECT_EQ(RunDamagedClosingPopup(L"/lang=de"), 16);
  const auto kept = nlohmann::json::parse(winsim::hostfile::Read(backup).value_or("null"));
  ASSERT_EQ(kept.size(), 1u) << kept << LogText();
  // Every user's runs read and write the backup, none may delete it or change its list.
  EXPECT_EQ(ListOf(L"C:\\ProgramData\\Quorvel 20\\Installation\\logs\\installation-log.json"),
            L"D:P(A;;0x12019f;;;WD)");
  service.Answer(200);
  EXPECT_EQ(RunDamagedClosingPopup(L"/lang=fr"), 16);
  EXPECT_FALSE(fs::exists(backup));
  const auto posts = service.Posts();
  ASSERT_EQ(posts.size(), 2u) << LogText();
  const auto delivered = nlohmann::json::parse(posts[1]);
  ASSERT_EQ(delivered.size(), 2u) << delivered;
  EXPECT_EQ(delivered[0], kept[0]);
  for (const auto& [document, cmd] :
       {std::pair{delivered[0], "/lang=de"}, std::pair{delivered[1], "/lang=fr"}}) {
    const auto& event = document["setup"]["event"];
    EXPECT_EQ(event["installer"]["mode"], "error");
    EXPECT_EQ(event["installer"]["cmd"], cmd);
    EXPECT_EQ(event["installerError"]["description"], "Installer file is damaged.");
    EXPECT_EQ(event["installerError"]["exitCode"], 16);
  }
}

// Programs and Features starts the installed copy. A copy that lost its
// resources has neither its configuration nor its error page, and tells the
// user in a system message box why it ends.
TEST_F(EntryTest, AnInstalledCopyWithoutItsResourcesReportsTheDamageInAMessageBox) {
  const std::wstring copy = L"C:\\ProgramData\\Quorvel 20\\Installation\\Quorvel20.exe";
  fs::create_directories(Host(copy).parent_path());
  fs::copy_file(QUORVEL20_EXE, Host(copy));
  const HANDLE update = BeginUpdateResourceW(copy.c_str(), TRUE);
  ASSERT_NE(update, nullptr);
  ASSERT_TRUE(EndUpdateResourceW(update, FALSE));
  EXPECT_EQ(WinsimRun(L"\"" + copy + L"\" /uninstall"), 16) << LogText();
  const auto boxes = winsim::user::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u) << LogText();
  EXPECT_EQ(boxes[0].caption, L"Quorvel 20");
  EXPECT_EQ(boxes[0].text, L"Installer file is damaged.");
  EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONERROR);
}

TEST_F(EntryTest, TheCrashTestEndsTheRunAtItsFault) {
  SetLogLevel(L"Debug");
  EXPECT_EQ(WinsimRun(L"\"" + InstallerInMachine() + L"\" /action_make_crash=simple_ui"), 1);
  EXPECT_TRUE(Logged("do crash"));
  EXPECT_TRUE(Logged("Quorvel 20 Installer has crashed (unhandled exception 0xC0000005)"));
  EXPECT_FALSE(Logged("Finished Quorvel 20 installer"));
  EXPECT_TRUE(fs::exists(Host(L"C:\\inst\\Quorvel20.v.20.0.10.3187.crash.dmp")));
}

}  // namespace
}  // namespace installer_test
