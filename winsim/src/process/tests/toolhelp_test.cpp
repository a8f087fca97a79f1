/*
 * Checks the process and module snapshots, the image path queries and the removal of ended
 * processes on a test machine. Simulated children started through the fixture are ended in its
 * TearDown, while two helpers walk a whole Tool Help list and return it as a container that the
 * tests can search. The expectations rest on the test program counting as a 32-bit process: that
 * is why a 64-bit child refuses its modules with ERROR_PARTIAL_COPY.
 */
#include <signal.h>

#include <set>
#include <string>

#include <winsim/errors.h>
#include <winsim/process.h>
#include <winsim/sync.h>
#include <winsim/testing/machine_test.h>

namespace {

// Keeps the handles of the processes started through Simulate, so that they are ended even when a
// failed ASSERT leaves a test early.
class ToolhelpTest : public winsim::testing::MachineTest {
 protected:
  void TearDown() override {
    for (HANDLE h : started_) {
      TerminateProcess(h, 0);
      CloseHandle(h);
    }
    // Comes last, so that the children are ended and their handles closed before the base fixture
    // tears down.
    MachineTest::TearDown();
  }
  // Returns the id alone; the handle stays in started_, and a test that needs one opens its own by
  // id.
  DWORD Simulate(const winsim::process::SimulatedProcess& process) {
    HANDLE h = winsim::process::StartSimulatedProcess(process);
    EXPECT_NE(h, nullptr);
    started_.push_back(h);
    return GetProcessId(h);
  }

  std::vector<HANDLE> started_;
};

winsim::process::SimulatedProcess Simulated(std::wstring imagePath, bool is64Bit = false) {
  winsim::process::SimulatedProcess process;
  process.imagePath = std::move(imagePath);
  process.is64Bit = is64Bit;
  return process;
}

// Ordered by pid alone, so a probe such as {pid, 0, L""} finds the row whatever its parent and
// name are.
struct Row {
  DWORD pid, parent;
  std::wstring name;
  bool operator<(const Row& o) const { return pid < o.pid; }
};

std::set<Row> ProcessSnapshot() {
  std::set<Row> rows;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry{};
  // The size must be set before the first call, which refuses an entry that is too small.
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry))
    rows.insert({entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile});
  // Tells the end of the list from a real failure, and is read before CloseHandle can change the
  // last error.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  CloseHandle(snapshot);
  return rows;
}

// Gives the modules as "name|path" in snapshot order. `error` takes the code of a failed snapshot,
// or 0, so that a refusal can be told from an empty list.
std::vector<std::wstring> Modules(DWORD pid, DWORD* error) {
  std::vector<std::wstring> paths;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
  *error = snapshot == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (snapshot == INVALID_HANDLE_VALUE) return paths;
  MODULEENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Module32FirstW(snapshot, &entry); ok; ok = Module32NextW(snapshot, &entry))
    paths.push_back(std::wstring(entry.szModule) + L"|" + entry.szExePath);
  CloseHandle(snapshot);
  return paths;
}

TEST_F(ToolhelpTest, SnapshotListsTheMachinesProcesses) {
  const DWORD explorer = Simulate(Simulated(L"C:\\Windows\\explorer.exe", true));
  auto appProcess = Simulated(L"C:\\Program Files (x86)\\Quorvel 20\\quorvel.exe");
  appProcess.commandLine = L"\"C:\\Program Files (x86)\\Quorvel 20\\quorvel.exe\" /tray";
  appProcess.modules = {L"C:\\Program Files (x86)\\Quorvel 20\\plugin.dll"};
  appProcess.parentPid = explorer;
  const DWORD app = Simulate(appProcess);

  const auto rows = ProcessSnapshot();
  EXPECT_TRUE(rows.count({GetCurrentProcessId(), 0, L""})) << "this process is on the machine";
  const auto appRow = rows.find({app, 0, L""});
  ASSERT_NE(appRow, rows.end());
  EXPECT_EQ(appRow->name, L"quorvel.exe");
  EXPECT_EQ(appRow->parent, explorer);
  EXPECT_EQ(rows.find({explorer, 0, L""})->name, L"explorer.exe");

  bool found = false;
  for (const auto& p : winsim::process::ListProcesses()) {
    if (p.pid != app) continue;
    found = true;
    EXPECT_EQ(p.commandLine, L"\"C:\\Program Files (x86)\\Quorvel 20\\quorvel.exe\" /tray");
    EXPECT_FALSE(p.is64Bit);
  }
  EXPECT_TRUE(found);

  DWORD error = 0;
  EXPECT_EQ(Modules(app, &error),
            (std::vector<std::wstring>{L"quorvel.exe|C:\\Program Files (x86)\\Quorvel 20\\quorvel.exe",
                                       L"plugin.dll|C:\\Program Files (x86)\\Quorvel 20\\plugin.dll"}));
  EXPECT_TRUE(Modules(explorer, &error).empty());
  EXPECT_EQ(error, ERROR_PARTIAL_COPY) << "a 64-bit process seen from this 32-bit one";
  EXPECT_TRUE(Modules(0x7FFFFFF0, &error).empty());
  EXPECT_EQ(error, ERROR_INVALID_PARAMETER);

  PROCESSENTRY32W tooSmall{};
  // 8 bytes end before szExeFile, so the entry is refused with ERROR_BAD_LENGTH.
  tooSmall.dwSize = 8;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  EXPECT_FALSE(Process32FirstW(snapshot, &tooSmall));
  EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
  CloseHandle(snapshot);
}

TEST_F(ToolhelpTest, ImagePathOfA64BitProcessNeedsTheLimitedQuery) {
  const DWORD explorer = Simulate(Simulated(L"C:\\Windows\\explorer.exe", true));
  const DWORD app = Simulate(Simulated(L"C:\\Quorvel 20\\app.exe"));
  wchar_t path[MAX_PATH];
  for (const DWORD pid : {explorer, app}) {
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    ASSERT_NE(h, nullptr);
    const DWORD n = K32GetModuleFileNameExW(h, nullptr, path, MAX_PATH);
    if (pid == explorer) {
      EXPECT_EQ(n, 0u);
      EXPECT_EQ(GetLastError(), ERROR_PARTIAL_COPY);
      DWORD size = MAX_PATH;
      ASSERT_TRUE(QueryFullProcessImageNameW(h, 0, path, &size));
      EXPECT_EQ(std::wstring(path, size), L"C:\\Windows\\explorer.exe");
    } else {
      EXPECT_EQ(std::wstring(path, n), L"C:\\Quorvel 20\\app.exe");
      // A buffer of 6 takes five characters and the terminator, which leaves "C:\Qu".
      EXPECT_EQ(GetModuleFileNameExW(h, nullptr, path, 6), 5u) << "cut to the buffer";
      EXPECT_EQ(std::wstring(path), L"C:\\Qu");
    }
    CloseHandle(h);
  }
}

TEST_F(ToolhelpTest, EndedProcessesLeaveTheTable) {
  // Not started through Simulate: the test closes this handle itself, and TearDown would close it
  // a second time.
  HANDLE killed = winsim::process::StartSimulatedProcess(Simulated(L"C:\\a.exe"));
  const DWORD pid = GetProcessId(killed);
  EXPECT_TRUE(winsim::process::FindProcess(pid));
  // Opened while the process is still in the table, since its id can no longer be found there
  // after the kill.
  HANDLE other = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  ::kill(static_cast<pid_t>(pid), SIGKILL);  // ended outside winsim
  EXPECT_EQ(WaitForSingleObject(killed, 5000), WAIT_OBJECT_0);
  EXPECT_FALSE(winsim::process::FindProcess(pid));
  for (const auto& p : winsim::process::ListProcesses()) EXPECT_NE(p.pid, pid);
  CloseHandle(killed);  // collects the ended child

  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(other, &code));
  // SIGKILL is 9, so the code read here is 137.
  EXPECT_EQ(code, 128u + SIGKILL) << "another handle still reads the exit code";
  CloseHandle(other);
}

}  // namespace
