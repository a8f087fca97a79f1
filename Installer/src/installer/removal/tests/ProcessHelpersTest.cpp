// Stopping services, ending an edition's processes and listing its folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/services.h>
#include <winsim/sync.h>
#include <winsim/text.h>

#include "EditionMachine.h"
#include "removal/ProcessHelpers.h"

namespace RemovalTool {
namespace {

class ProcessHelpersTest : public testing::EditionMachine {
 protected:
  // A service that does not exist leaves the zeroed status untouched, so the result is 0, which is
  // no valid service state; the Missing row relies on that. Query rights are enough here, so it
  // also works once administrator rights are withdrawn.
  static DWORD State(const wchar_t* name) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    if (service) QueryServiceStatus(service, &status);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return status.dwCurrentState;
  }
};

TEST_F(ProcessHelpersTest, ServiceStopsWithinTheLimit) {
  std::wstring reg;
  // Each service needs its registry key as well as its entry in the settings below: the key
  // registers it, the setting gives its behaviour.
  for (const wchar_t* name :
       {L"Stopped", L"Running", L"Pending", L"Endless", L"Main", L"Dependent", L"Held", L"Refusing"})
    reg += L"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + std::wstring(name) +
           L"]\r\n\"Type\"=dword:00000010\r\n\"Start\"=dword:00000003\r\n\r\n";
  // This section names a key already written above, so the import adds the dependency to its Type
  // and Start values instead of replacing them.
  reg +=
      L"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Dependent]\r\n\"DependOnService\"=hex(7):"
      L"4d,00,"
      L"61,00,69,00,6e,00,00,00,00,00\r\n\r\n";
  reg +=
      L"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Refusing]\r\n\"DependOnService\"=hex(7):48,"
      L"00,"
      L"65,00,6c,00,64,00,00,00,00,00\r\n\r\n";
  ImportReg(reg, KEY_WOW64_64KEY);
  // Endless never finishes stopping and gives the largest DWORD as its wait hint. A wait that
  // slept for the hint as given would not return, so the limit has to cap it.
  SetSetting("/services", R"({
    "Stopped": {"initialState": "stopped"},
    "Running": {"initialState": "running"},
    "Pending": {"initialState": "running", "stopCheckpoints": 1, "waitHint": 50},
    "Endless": {"initialState": "running", "hangOnStop": true, "waitHint": 4294967295},
    "Main": {"initialState": "running"},
    "Dependent": {"initialState": "running"},
    "Held": {"initialState": "running"},
    "Refusing": {"initialState": "running", "refuseStop": true}})");

  // Wall-time bounds sit far above load noise and are tied to the limit: a service that needs no wait
  // returns before the limit runs out, none takes twice the limit.
  constexpr DWORD kNoWait = kServiceStopLimit;
  constexpr DWORD kAtMost = 2 * kServiceStopLimit;
  struct Case {
    const wchar_t* name;
    bool stopped;
    DWORD state;
    DWORD belowMs;
  };
  // Held refuses nothing itself, yet stays running along with Refusing, the dependent that does
  // not stop. Endless is left in the pending state: running out of time is reported as false and
  // does not undo the stop request.
  const Case cases[] = {
      {L"Stopped", true, SERVICE_STOPPED, kNoWait},
      {L"Running", true, SERVICE_STOPPED, kAtMost},
      {L"Pending", true, SERVICE_STOPPED, kAtMost},
      {L"Endless", false, SERVICE_STOP_PENDING, kAtMost},
      {L"Main", true, SERVICE_STOPPED, kAtMost},
      {L"Held", false, SERVICE_RUNNING, kAtMost},
      {L"Missing", false, 0, kNoWait},
  };
  for (const Case& c : cases) {
    const DWORD start = GetTickCount();
    EXPECT_EQ(StopService(c.name), c.stopped) << c.name;
    // The unsigned subtraction stays right even when the tick count wraps to 0 between the two
    // readings.
    const DWORD elapsed = GetTickCount() - start;
    EXPECT_LT(elapsed, c.belowMs) << c.name;
    if (std::wstring(c.name) == L"Endless") {
      EXPECT_GE(elapsed, kServiceStopLimit) << "waits out the limit";
    }
    EXPECT_EQ(State(c.name), c.state) << c.name;
  }
  EXPECT_EQ(State(L"Dependent"), SERVICE_STOPPED) << "stopped before the service it depends on";
  EXPECT_EQ(State(L"Refusing"), SERVICE_RUNNING);

  SetSetting("/services/Running2", R"({"initialState": "running"})");
  ImportReg(
      L"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Running2]\r\n\"Type\"=dword:00000010\r\n"
      L"\"Start\"=dword:00000003\r\n\r\n",
      KEY_WOW64_64KEY);
  // The rights are withdrawn after the service is registered and set to running, so the refusal
  // and the unchanged state below come from the missing rights and not from a missing service.
  SetSetting("/isAdmin", "false");
  EXPECT_FALSE(StopService(L"Running2")) << "without administrator rights";
  EXPECT_EQ(State(L"Running2"), SERVICE_RUNNING);
  EXPECT_FALSE(StopService(nullptr));
}

TEST_F(ProcessHelpersTest, OnlyProcessesInsideTheFolderEnd) {
  const std::wstring inside = L"C:\\Program Files (x86)\\Quorvel 2021\\quorvel.exe";
  struct Case {
    std::wstring image;
    bool is64Bit;
    bool ends;
  };
  // The folder must match as a whole name: Quorvel 20 is shorter, Quorvel 2021 Beta longer, and
  // neither counts. Letter case does not matter, and the last row shows that the program's name
  // has to match too.
  const Case cases[] = {
      {inside, false, true},
      {L"C:\\Program Files\\Quorvel 2021\\QUORVEL.EXE", true, true},
      {L"C:\\Program Files (x86)\\Quorvel 20\\quorvel.exe", false, false},
      {L"C:\\Program Files\\Quorvel 2021 Beta\\quorvel.exe", true, false},
      {L"C:\\Program Files (x86)\\Quorvel 2021\\tessel-app.exe", false, false},
  };
  // Kept in the order of the cases, so that one index serves both lists below.
  std::vector<HANDLE> processes;
  for (const Case& c : cases) {
    winsim::process::SimulatedProcess process;
    process.imagePath = c.image;
    process.is64Bit = c.is64Bit;
    processes.push_back(winsim::process::StartSimulatedProcess(process));
    ASSERT_NE(processes.back(), nullptr);
  }
  // The folder is given by name alone, and programs under both Program Files folders are found
  // from it.
  EXPECT_TRUE(KillProcessesInFolder(L"quorvel.exe", std::wstring(L"Quorvel 2021")));
  for (size_t i = 0; i < processes.size(); ++i) {
    // A process handle is signalled once its process has ended. The zero timeout means the
    // processes must be gone by the time the call above returns.
    EXPECT_EQ(WaitForSingleObject(processes[i], 0) == WAIT_OBJECT_0, cases[i].ends)
        << winsim::ToUtf8(cases[i].image);
    TerminateProcess(processes[i], 0);
    CloseHandle(processes[i]);
  }
}

TEST_F(ProcessHelpersTest, FolderListingEntersNoLink) {
  const std::wstring folder = L"C:\\Program Files (x86)\\Quorvel 2021\\";
  WriteFile(folder + L"bin\\quorvel.exe", "program");
  std::filesystem::create_directories(Host(folder + L"empty"));
  // The link leads back to the folder that contains it, so a walk that followed it would go round
  // in circles.
  std::filesystem::create_directory_symlink(Host(folder), Host(folder + L"bin\\loop"));
  std::vector<std::wstring> list;
  CollectFoldersRecursive(folder, list);
  // Siblings come in whatever order the file system gives, so they are sorted for the comparison.
  // The last entry is left out of the sort because the folder itself must already stand there,
  // after its contents.
  std::sort(list.begin(), list.end() - 1);
  // Folders carry a trailing backslash and files do not; the link is listed like a folder but
  // nothing beneath it is.
  EXPECT_EQ(list, (std::vector<std::wstring>{folder + L"bin\\", folder + L"bin\\loop\\",
                                             folder + L"bin\\quorvel.exe", folder + L"empty\\", folder}));
  list.clear();
  CollectFoldersRecursive(L"C:\\Absent\\", list);
  // A folder that does not exist still yields its own name, so a caller cannot take a non-empty
  // list as proof that it is there.
  EXPECT_EQ(list, std::vector<std::wstring>{L"C:\\Absent\\"});
}

// 1,000 folders deep: every folder after its contents.
TEST_F(ProcessHelpersTest, ADeepFolderIsListedContentsFirst) {
  constexpr size_t kDepth = 1000;
  const std::wstring root = L"C:\\Deep\\";
  // Grows to 8 + 2 * 1000 = 2008 characters, far beyond MAX_PATH, so the listing must cope with
  // long paths as well as depth.
  std::wstring deepest = root;
  std::filesystem::path host = Host(root);
  std::filesystem::create_directories(host);
  for (size_t i = 0; i < kDepth; ++i) {
    deepest += L"d\\";
    host /= "d";
    std::filesystem::create_directory(host);
  }
  WriteFile(deepest + L"f", "x");
  std::vector<std::wstring> list;
  CollectFoldersRecursive(root, list);
  // The 1000 nested folders, the file at the bottom and the root make 1002 entries.
  ASSERT_EQ(list.size(), kDepth + 2);
  EXPECT_EQ(list.front(), deepest + L"f");
  for (size_t i = 1; i <= kDepth; ++i) {
    EXPECT_EQ(list[i], deepest) << i;
    // Drops the final d and its backslash, which leaves the parent folder expected at the next
    // index.
    deepest.resize(deepest.size() - 2);
  }
  EXPECT_EQ(list.back(), root);
}

}  // namespace
}  // namespace RemovalTool
