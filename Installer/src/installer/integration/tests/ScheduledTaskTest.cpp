#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <winsim/host_file.h>
#include <winsim/services.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "integration/ScheduledTask.h"
#include "log/testing/LogCapture.h"

namespace TrelisInstaller {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kTasks = L"C:\\Windows\\System32\\Tasks";
constexpr const wchar_t* kTask =
    L"C:\\Windows\\System32\\Tasks\\Corvanel Software\\Quorvel 20\\Installer updater";

class ScheduledTaskTest : public winsim::testing::MachineTest {
 protected:
  bool Exists(const std::wstring& libraryPath) { return fs::exists(Host(kTasks + libraryPath)); }
  std::wstring TaskXml() {
    const std::string bytes = winsim::hostfile::Read(Host(kTask)).value_or("");
    return bytes.size() < 2 ? L"" : winsim::FromUtf16Le(std::string_view(bytes).substr(2));
  }
  void MakeFolder(const std::wstring& libraryPath) { fs::create_directories(Host(kTasks + libraryPath)); }
  void StopScheduler() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = CreateServiceW(manager, L"Schedule", L"Task Scheduler", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_SHARE_PROCESS, SERVICE_DEMAND_START,
                                       SERVICE_ERROR_NORMAL, L"C:\\Windows\\system32\\svchost.exe -k netsvcs",
                                       nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
  }
};

TEST_F(ScheduledTaskTest, AddTaskRegistersTheDailyUpdateTaskOnce) {
  LogCapture log;
  ASSERT_TRUE(AddTask());
  const std::wstring xml = TaskXml();
  for (const wchar_t* expected :
       {L"<Author>Corvanel Software</Author>",
        L"<Description>The task is designed to provide users with up-to-date installer "
        L"information.</Description>",
        L"<Version>20.0.10.3187</Version>", L"<GroupId>S-1-5-4</GroupId>",
        L"<RunLevel>HighestAvailable</RunLevel>", L"<StartWhenAvailable>true</StartWhenAvailable>",
        L"<RunOnlyIfNetworkAvailable>true</RunOnlyIfNetworkAvailable>", L"<DaysInterval>1</DaysInterval>",
        L"<Duration>P95D</Duration>", L"<Interval>PT4H</Interval>",
        L"<Command>C:\\ProgramData\\Quorvel 20\\Installation\\Quorvel20.exe</Command>",
        L"<Arguments>/check-updates</Arguments>"})
    EXPECT_NE(xml.find(expected), std::wstring::npos) << winsim::ToUtf8(expected);
  // The start boundary is the moment of registration in UTC.
  const size_t start = xml.find(L"<StartBoundary>");
  ASSERT_NE(start, std::wstring::npos);
  EXPECT_EQ(xml.substr(start + 15 + 19, 1), L"Z");
  EXPECT_EQ(log.Count("Scheduled task \\Corvanel Software\\Quorvel 20\\Installer updater"), 1u);

  ASSERT_TRUE(AddTask());
  EXPECT_EQ(
      std::distance(fs::directory_iterator(Host(kTasks + std::wstring(L"\\Corvanel Software\\Quorvel 20"))),
                    fs::directory_iterator()),
      1);
}

TEST_F(ScheduledTaskTest, ACaseVariantFolderIsTakenForRegistration) {
  MakeFolder(L"\\corvanel software");
  LogCapture log;
  ASSERT_TRUE(AddTask());
  EXPECT_TRUE(
      fs::exists(Host(L"C:\\Windows\\System32\\Tasks\\corvanel software\\Quorvel 20\\Installer updater")));
  EXPECT_EQ(log.Count("[E]["), 0u);
}

TEST_F(ScheduledTaskTest, AddTaskFailsWithAnErrorLine) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* errorText;
  };
  const Case cases[] = {
      {"no administrator", [this] { SetSetting("/isAdmin", "false"); }, "Access is denied."},
      {"scheduler stopped", [this] { StopScheduler(); }, "The Task Scheduler service is not running."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    LogCapture log;
    EXPECT_FALSE(AddTask());
    EXPECT_EQ(log.Count(c.errorText), 1u);
    SetSetting("/isAdmin", "true");
  }
}

TEST_F(ScheduledTaskTest, StopAndRemove) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool removed, stopped;
    size_t errorLines;                // of the two calls together
    std::vector<std::wstring> stays;  // library paths left afterwards
    std::vector<std::wstring> gone;
  };
  const Case cases[] = {
      {"no folders", [] {}, true, false, 0, {}, {L"\\Corvanel Software"}},
      {"folders without the task",
       [this] { MakeFolder(L"\\Corvanel Software\\Quorvel 20"); },
       false,
       false,
       2,
       {L"\\Corvanel Software\\Quorvel 20"},
       {}},
      {"the task alone", [this] { ASSERT_TRUE(AddTask()); }, true, true, 0, {}, {L"\\Corvanel Software"}},
      {"a sibling product",
       [this] {
         ASSERT_TRUE(AddTask());
         MakeFolder(L"\\Corvanel Software\\Other");
       },
       true,
       true,
       0,
       {L"\\Corvanel Software\\Other"},
       {L"\\Corvanel Software\\Quorvel 20"}},
      {"a case-variant folder is not the product's",
       [this] { MakeFolder(L"\\Corvanel Software\\quorvel 20"); },
       true,
       false,
       0,
       {L"\\Corvanel Software\\quorvel 20"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Host(kTasks));
    c.arrange();
    LogCapture log;
    // Stopped first: the removal takes the task away. A stopped task stays switched on.
    EXPECT_EQ(StopTask(), c.stopped);
    if (c.stopped) {
      EXPECT_TRUE(IsTaskEnabled());
    }
    EXPECT_EQ(RemoveTask(), c.removed);
    EXPECT_EQ(log.Count("[E]["), c.errorLines);
    for (const std::wstring& path : c.stays) EXPECT_TRUE(Exists(path)) << winsim::ToUtf8(path);
    for (const std::wstring& path : c.gone) EXPECT_FALSE(Exists(path)) << winsim::ToUtf8(path);
  }
}

}  // namespace
}  // namespace TrelisInstaller
