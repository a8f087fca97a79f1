/*
 * Runs the process functions against a simulated machine and checks their answers, the process
 * table and the log. The fixture brings the machine up, then opens a Debug log inside it, so even
 * the lines about successful starts can be read back. Most processes are only table entries with a
 * chosen image path, bitness and module list; real starts go through a small child program linked
 * into the machine. Handles of simulated processes gather in one list, which the teardown empties
 * before the machine goes away.
 */
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/process.h>
#include <winsim/sync.h>
#include <winsim/testing/machine_test.h>

#include "log/Log.h"
#include "log/testing/LogCapture.h"
#include "proc/ProcUtil.h"

namespace {

namespace fs = std::filesystem;

class ProcUtilTest : public winsim::testing::MachineTest {
 protected:
  // The machine must exist before the hook changes its settings, and the hook must run before the
  // logger opens its folder.
  void SetUp() override {
    MachineTest::SetUp();
    BeforeTheLog();
    Log::GetLogger() = std::make_shared<Log::Logger>(LogCapture::kFolder, Log::Level::Debug, 20u << 20, 50);
  }
  // The log's folder is the first thing opened, which enters this process in
  // the machine's process table as it stands then.
  virtual void BeforeTheLog() {}
  // Undoes SetUp in reverse: the logger and the handles belong to the simulated machine, so both
  // go before it does. A process that a test has already ended is terminated again here, and the
  // result is ignored.
  void TearDown() override {
    Log::GetLogger().reset();
    for (HANDLE h : started_) {
      TerminateProcess(h, 0);
      CloseHandle(h);
    }
    MachineTest::TearDown();
  }

  // Enters a process in the table and gives its id; the handle stays with the fixture. The check
  // is EXPECT because ASSERT cannot be used in a function that returns a value.
  DWORD Simulate(const std::wstring& imagePath, bool is64Bit = false,
                 std::vector<std::wstring> modules = {}) {
    winsim::process::SimulatedProcess process;
    process.imagePath = imagePath;
    process.is64Bit = is64Bit;
    process.modules = std::move(modules);
    HANDLE h = winsim::process::StartSimulatedProcess(process);
    EXPECT_NE(h, nullptr);
    started_.push_back(h);
    return GetProcessId(h);
  }

  // Links the built child program to the host file behind a Windows path. The parent folders come
  // first because create_symlink does not make them.
  void InstallTestProgram(const std::wstring& windowsPath) {
    const fs::path host = Host(windowsPath);
    fs::create_directories(host.parent_path());
    fs::create_symlink(TEST_CHILD, host);
  }

  // Joins all files of the log folder while the logger is still open, so the checks rely on a line
  // being in its file once the logging call returns.
  std::string LogText() const {
    std::string text;
    for (const auto& entry : fs::directory_iterator(Host(LogCapture::kFolder)))
      text += *winsim::hostfile::Read(entry.path());
    return text;
  }

  static bool Runs(DWORD pid) { return winsim::process::FindProcess(pid).has_value(); }

  // Owned by the fixture: a test that starts a process itself must add the handle here or end the
  // process.
  std::vector<HANDLE> started_;
};

TEST_F(ProcUtilTest, CreateProcessWaitReadsTheExitCodeOrStopsWaiting) {
  InstallTestProgram(L"C:\\Tools\\child.exe");
  DWORD code = 0;
  // 1602 does not fit in one byte; cut to eight bits it would arrive as 66.
  EXPECT_TRUE(CreateProcessWait(L"C:\\Tools\\child.exe exit 1602", 0, INFINITE, false, &code));
  EXPECT_EQ(code, 1602u);

  // The child outlives the 50 ms wait. `code` still holds 1602 here, so STILL_ACTIVE can only come
  // from this call.
  EXPECT_TRUE(CreateProcessWait(L"C:\\Tools\\child.exe wait", 0, 50, false, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  const auto ids = GetProcessIdsByName(L"child.exe");
  ASSERT_EQ(ids.size(), 1u) << "it keeps running";
  EXPECT_TRUE(KillProcessById(*ids.begin()));
  EXPECT_FALSE(Runs(*ids.begin()));
  EXPECT_FALSE(KillProcessById(*ids.begin()));

  EXPECT_TRUE(CreateProcessNoWait(L"C:\\Tools\\child.exe exit 0", CREATE_NO_WINDOW, false));
  EXPECT_NE(LogText().find("[D]"), std::string::npos);
  EXPECT_NE(LogText().find("[util][ProcUtil.cpp:"), std::string::npos);
  EXPECT_NE(LogText().find("][CreateProcessWait]: Created process PID:"), std::string::npos);
  EXPECT_NE(LogText().find("][CreateProcessNoWait]: Created process PID:"), std::string::npos);
}

TEST_F(ProcUtilTest, FailedStartIsLoggedAndLeavesTheExitCodeAlone) {
  // 77 marks the variable as untouched, and clearing the last error makes sure that the code read
  // below was set by the failed start and outlived the logging of it.
  DWORD code = 77;
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(CreateProcessWait(L"C:\\Tools\\missing.exe /x", 0, INFINITE, false, &code));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "the caller learns why";
  EXPECT_EQ(code, 77u);
  const std::string log = LogText();
  const size_t at = log.find("[E]");
  ASSERT_NE(at, std::string::npos) << log;
  // Searching from the first error record on keeps an earlier debug line from satisfying the
  // check.
  EXPECT_NE(log.find("[CreateProcessWait]: Failed to create process C:\\Tools\\missing.exe /x. Error:2 ", at),
            std::string::npos)
      << log;
}

TEST_F(ProcUtilTest, NamesMatchWithoutRegardToCaseAndFoldersExactly) {
  // The five paths differ in one respect each: "Quorvel 20x" begins like the folder but lacks the
  // backslash after "20", "quorvel 20" differs in case only, one process is 64-bit, and the last
  // path has 3 + 250 + 1 + 10 + 1 + 11 = 276 characters, above the 260 of MAX_PATH.
  const DWORD inFolder = Simulate(L"C:\\Program Files (x86)\\Quorvel 20\\quorvel.exe");
  const DWORD otherFolder = Simulate(L"C:\\Program Files (x86)\\Quorvel 20x\\QUORVEL.EXE");
  const DWORD lowerFolder = Simulate(L"C:\\quorvel 20\\Quorvel.exe");
  const DWORD wide = Simulate(L"C:\\Program Files\\Quorvel 20\\quorvel.exe", true);
  const DWORD longPath = Simulate(L"C:\\" + std::wstring(250, L'd') + L"\\Quorvel 20\\quorvel.exe");

  EXPECT_EQ(GetProcessIdsByName(L"QUORVEL.exe"),
            (std::set<DWORD>{inFolder, otherFolder, lowerFolder, wide, longPath}));
  EXPECT_TRUE(GetProcessIdsByName(L"").empty());
  // U+0151 has the low byte of "Q".
  EXPECT_TRUE(GetProcessIdsByName(L"\u0151uorvel.exe").empty()) << "letters above 255 are not folded";

  EXPECT_TRUE(TerminateProcessesByName(L"Quorvel.EXE", true));
  EXPECT_FALSE(TerminateProcessesByName(L"other.exe", true));
  EXPECT_TRUE(TerminateProcessesByName(L"other.exe", false)) << "nothing to stop";
  EXPECT_TRUE(FindProcessesByName(L"quorvel.exe", {}, L"Quorvel 20"));
  // The folder must be a whole path component: "\Quorvel\" occurs in none of the paths, though
  // "\Quorvel 20\" does.
  EXPECT_FALSE(FindProcessesByName(L"quorvel.exe", {}, L"Quorvel"));
  EXPECT_TRUE(Runs(inFolder) && Runs(otherFolder) && Runs(lowerFolder) && Runs(wide))
      << "checks stop nothing";

  EXPECT_TRUE(TerminateProcessesByName(L"quorvel.exe", false, L"Quorvel 20"));
  EXPECT_FALSE(Runs(inFolder));
  EXPECT_FALSE(Runs(wide)) << "a 64-bit process's path is read too";
  EXPECT_FALSE(Runs(longPath)) << "a path longer than MAX_PATH is read whole";
  EXPECT_TRUE(Runs(otherFolder));
  EXPECT_TRUE(Runs(lowerFolder));
}

// A process whose image path cannot be read (longer than any buffer the path
// calls accept) may be reported as running, but is never stopped on the guess
// that it lives under the folder.
TEST_F(ProcUtilTest, AProcessOfUnknownPathIsNeverTerminatedByFolder) {
  // 40,000 characters exceed the 32,767 that a Windows path can have, so the path comes back
  // empty.
  const DWORD unknown = Simulate(L"C:\\" + std::wstring(40000, L'u') + L"\\Quorvel 20\\quorvel.exe");
  ASSERT_EQ(GetProcessImagePath(unknown), L"");
  EXPECT_TRUE(TerminateProcessesByName(L"quorvel.exe", true, L"Quorvel 20"));
  EXPECT_TRUE(FindProcessesByName(L"quorvel.exe", {}, L"Quorvel 20"));
  // The answer is true although the process goes on running: one with an unknown path is passed
  // over and does not count as a failed termination.
  EXPECT_TRUE(TerminateProcessesByName(L"quorvel.exe", false, L"Quorvel 20"));
  EXPECT_TRUE(Runs(unknown));
  EXPECT_TRUE(TerminateProcessesByName(L"quorvel.exe", false)) << "without a folder the name decides";
  EXPECT_FALSE(Runs(unknown));
}

// This process runs without elevation.
class ProcUtilAsUserTest : public ProcUtilTest {
 protected:
  // Has to happen before the logger starts, since this process is entered in the table at that
  // moment with the rights it then has.
  void BeforeTheLog() override { SetSetting("/isAdmin", "false"); }
};

TEST_F(ProcUtilAsUserTest, TerminationAnswersWhetherEveryProcessWasStopped) {
  // Built by hand because Simulate has no parameter for elevation.
  winsim::process::SimulatedProcess elevated;
  elevated.imagePath = L"C:\\Program Files (x86)\\Quorvel 20\\quorvel.exe";
  elevated.elevated = true;
  HANDLE h = winsim::process::StartSimulatedProcess(elevated);
  ASSERT_NE(h, nullptr);
  started_.push_back(h);
  const DWORD mine = Simulate(L"C:\\Program Files (x86)\\Quorvel 20\\quorvel.exe");

  EXPECT_FALSE(TerminateProcessesByName(L"quorvel.exe", false, L"Quorvel 20"))
      << "an elevated process cannot be stopped from this one";
  EXPECT_TRUE(Runs(GetProcessId(h)));
  EXPECT_FALSE(Runs(mine)) << "the others are stopped all the same";
  EXPECT_FALSE(KillProcessById(GetProcessId(h)));
}

TEST_F(ProcUtilTest, ModuleCheck) {
  const std::wstring folder = L"C:\\Program Files (x86)\\Quorvel 20\\";
  // Both programs have an addin.dll loaded, but only the first has it from under the folder. One
  // match in the list is enough: "other.dll" is loaded nowhere.
  Simulate(L"C:\\Office\\WINWORD.EXE", false, {L"C:\\Office\\mso.dll", folder + L"addin.dll"});
  Simulate(L"C:\\Office\\EXCEL.EXE", false, {L"C:\\Other\\addin.dll"});
  EXPECT_TRUE(FindProcessesByName(L"winword.exe", {L"other.dll", L"addin.dll"}, L"Quorvel 20", true));
  EXPECT_FALSE(FindProcessesByName(L"winword.exe", {L"ADDIN.DLL"}, L"Quorvel 20", true))
      << "module names are exact";
  EXPECT_FALSE(FindProcessesByName(L"excel.exe", {L"addin.dll"}, L"Quorvel 20", true));

  Simulate(L"C:\\Office64\\POWERPNT.EXE", true);
  EXPECT_TRUE(FindProcessesByName(L"powerpnt.exe", {L"addin.dll"}, L"Quorvel 20", true))
      << "the modules of a 64-bit process cannot be listed, so it counts as found";
}

TEST_F(ProcUtilTest, CommandLinesOfProcesses) {
  winsim::process::SimulatedProcess app;
  app.imagePath = L"C:\\Program Files (x86)\\Quorvel 20\\tray-app.exe";
  app.commandLine = L"\"C:\\Program Files (x86)\\Quorvel 20\\tray-app.exe\" /autorun";
  HANDLE inFolder = winsim::process::StartSimulatedProcess(app);
  started_.push_back(inFolder);
  const DWORD outside = Simulate(L"C:\\Other\\tray-app.exe");
  // Lies in the right folder but is spelled in capitals, so neither call below may list it.
  Simulate(L"C:\\Program Files (x86)\\Quorvel 20\\TRAY-APP.EXE");

  EXPECT_EQ(GetProcessCommandLine(GetProcessId(inFolder)), app.commandLine);
  std::map<DWORD, std::wstring> lines{{1, L"kept"}};
  GetProcessesCommandLines(L"tray-app.exe", lines, L"Quorvel 20");
  EXPECT_EQ(lines, (std::map<DWORD, std::wstring>{{1, L"kept"}, {GetProcessId(inFolder), app.commandLine}}))
      << "the name is compared exactly, the map only added to";
  // Without a folder the outside process joins the two entries already there, which makes three;
  // the one in capitals is still left out.
  GetProcessesCommandLines(L"tray-app.exe", lines);
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[outside], L"\"C:\\Other\\tray-app.exe\"");

  // The id is taken while the process runs. TerminateProcess only begins the ending, hence the
  // wait before the command line is asked for; the handle stays open until the teardown.
  const DWORD ended = GetProcessId(inFolder);
  TerminateProcess(inFolder, 0);
  WaitForSingleObject(inFolder, INFINITE);
  EXPECT_EQ(GetProcessCommandLine(ended), L"");
  EXPECT_EQ(GetProcessCommandLine(0x7FFFFFF0), L"");
}

TEST_F(ProcUtilTest, ImagePathOfProcesses) {
  const DWORD app = Simulate(L"C:\\Program Files (x86)\\Quorvel 20\\quorvel.exe");
  const DWORD wide = Simulate(L"C:\\Windows\\explorer.exe", true);
  EXPECT_EQ(GetProcessImagePath(app), L"C:\\Program Files (x86)\\Quorvel 20\\quorvel.exe");
  EXPECT_EQ(GetProcessImagePath(wide), L"C:\\Windows\\explorer.exe");
  EXPECT_EQ(GetProcessImagePath(0x7FFFFFF0), L"");
}

TEST_F(ProcUtilTest, RestartExplorerStartsTheShellOnlyWhenItIsNotRunning) {
  RestartExplorer();
  const auto started = GetProcessIdsByName(L"explorer.exe");
  ASSERT_EQ(started.size(), 1u) << LogText();
  const auto shell = winsim::process::FindProcess(*started.begin());
  ASSERT_TRUE(shell);
  EXPECT_EQ(shell->imagePath, L"C:\\Windows\\explorer.exe");
  EXPECT_EQ(shell->commandLine, L"\"C:\\Windows\\explorer.exe\"");

  // The same set of ids shows both that the running shell was not replaced and that no second one
  // was started.
  RestartExplorer();
  EXPECT_EQ(GetProcessIdsByName(L"explorer.exe"), started);
  // The shell was not started through the fixture, so the teardown does not know it and the test
  // ends it here.
  EXPECT_TRUE(TerminateProcessesByName(L"explorer.exe", false));
}

TEST_F(ProcUtilTest, Is64BitOS) {
  EXPECT_TRUE(Is64BitOS());
}

}  // namespace
