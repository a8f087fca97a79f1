// The product's running applications and the hosts of its plug-ins, as
// simulated processes of the test machine.
#include <gtest/gtest.h>

#include <sstream>

#include <boost/archive/xml_woarchive.hpp>
#include <boost/date_time/posix_time/time_serialize.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include <winsim/com.h>
#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/process.h>
#include <winsim/sync.h>
#include <winsim/testing/machine_test.h>

#include "integration/RunningAppChecker.h"
#include "options/OptionsImpl.h"
#include "os/ComInitializer.h"

namespace TrelisInstaller {
namespace {

class Program {
 public:
  explicit Program(const winsim::process::SimulatedProcess& process)
      : handle_(winsim::process::StartSimulatedProcess(process)) {}
  ~Program() {
    TerminateProcess(handle_, 0);
    CloseHandle(handle_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  bool Running() const { return WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT; }
  DWORD Id() const { return GetProcessId(handle_); }

 private:
  HANDLE handle_;
};

winsim::process::SimulatedProcess Simulated(const std::wstring& image, std::vector<std::wstring> modules = {},
                                            bool is64Bit = false, const std::wstring& commandLine = L"") {
  winsim::process::SimulatedProcess process;
  process.imagePath = image;
  process.modules = std::move(modules);
  process.is64Bit = is64Bit;
  process.commandLine = commandLine;
  return process;
}

constexpr wchar_t kApp[] = L"C:\\Program Files\\Quorvel 20\\quorvel.exe";

struct HostCase {
  const char* name;
  HostAppKind kind;
  const wchar_t* image;
  std::vector<std::wstring> modules;
  bool is64Bit;
  bool running;  // as IsHostAppRunning sees it
  bool killed;   // by KillApp
};

void PrintTo(const HostCase& c, std::ostream* os) {
  *os << c.name;
}

class RunningHostTest : public winsim::testing::MachineTest,
                        public ::testing::WithParamInterface<HostCase> {};

TEST_P(RunningHostTest, AHostCountsWithThePluginAndIsKilledByName) {
  const HostCase& c = GetParam();
  Program host(Simulated(c.image, c.modules, c.is64Bit));
  EXPECT_EQ(RunningAppChecker::IsHostAppRunning(c.kind), c.running);
  EXPECT_EQ(RunningAppChecker::KillApp(c.kind), true);
  EXPECT_EQ(!host.Running(), c.killed);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, RunningHostTest,
    ::testing::Values(
        HostCase{"WordWithThePlugin",
                 3,
                 L"C:\\Program Files\\Microsoft Office\\winword.exe",
                 {L"C:\\Program Files\\Quorvel 20\\tessel-word-plugin.dll"},
                 false,
                 true,
                 true},
        HostCase{
            "WordWithoutIt", 3, L"C:\\Program Files\\Microsoft Office\\WINWORD.EXE", {}, false, false, true},
        HostCase{"WordWithAPluginOfElsewhere",
                 3,
                 L"C:\\Program Files\\Microsoft Office\\winword.exe",
                 {L"C:\\Tools\\tessel-word-plugin.dll"},
                 false,
                 false,
                 true},
        HostCase{"A64BitWordWhoseModulesCannotBeRead",
                 3,
                 L"C:\\Program Files\\Microsoft Office\\winword.exe",
                 {L"C:\\Program Files\\Quorvel 20\\tessel-word-plugin.dll"},
                 true,
                 true,
                 true},
        HostCase{"AnyFirefox", 1, L"C:\\Program Files\\Mozilla Firefox\\firefox.exe", {}, false, true, true},
        HostCase{"TheCreationAppOfTheProduct",
                 8,
                 L"C:\\Program Files\\Quorvel 20\\tessel-app.exe",
                 {},
                 false,
                 true,
                 true},
        HostCase{"ACreationAppCopiedElsewhere", 8, L"C:\\Tools\\tessel-app.exe", {}, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

class RunningAppTest : public winsim::testing::MachineTest {
 protected:
  void TearDown() override {
    if (Options::IsOptionsInitialised()) Options::OptionsImpl::Instance().Cleanup();
    MachineTest::TearDown();
  }
};

TEST_F(RunningAppTest, OnlyAnApplicationOfTheProductFolderCounts) {
  Program elsewhere(Simulated(L"C:\\Tools\\quorvel.exe"));
  EXPECT_FALSE(RunningAppChecker::IsZentiAppRunning());
  Program app(Simulated(kApp));
  DWORD id = 0;
  EXPECT_TRUE(RunningAppChecker::IsZentiAppRunning(&id));
  EXPECT_EQ(id, app.Id());
  EXPECT_FALSE(RunningAppChecker::IsHostAppRunning(9));
  EXPECT_FALSE(RunningAppChecker::KillApp(9));
}

TEST_F(RunningAppTest, WithoutTheApplicationsAutomationObjectTheStopIsForced) {
  const ComInitializer com(COINIT_APARTMENTTHREADED);
  Program app(Simulated(kApp));
  Program launcher(Simulated(L"C:\\Program Files\\Quorvel 20\\quorvel-launcher.exe"));
  Program elsewhere(Simulated(L"C:\\Tools\\quorvel.exe"));
  EXPECT_EQ(RunningAppChecker::DoStopUserApps(true), StopFailed);
  int asked = 0;
  EXPECT_FALSE(RunningAppChecker::StopUserApps([&asked] { return ++asked, 2; }));
  EXPECT_EQ(asked, 0) << "the popup follows only a time-out";
  EXPECT_FALSE(app.Running());
  EXPECT_FALSE(launcher.Running());
  EXPECT_TRUE(elsewhere.Running());
  EXPECT_FALSE(RunningAppChecker::IsZentiAppRunning());
}

TEST_F(RunningAppTest, BackgroundInstancesGoAndAVisibleOneIsRemembered) {
  const ComInitializer com(COINIT_APARTMENTTHREADED);
  Options::IOptions& options = Options::OptionsImpl::Instance();
  Program updating(
      Simulated(kApp, {}, false, L"\"C:\\Program Files\\Quorvel 20\\quorvel.exe\" --update-silent"));
  Program tray(Simulated(L"C:\\Program Files\\Quorvel 20\\tray-app.exe"));
  RunningAppChecker::StopBackgroundApps(options);
  EXPECT_FALSE(updating.Running());
  EXPECT_FALSE(tray.Running());
  EXPECT_FALSE(options.GetAppWasRunning()) << "nothing visible was left";

  Program visible(Simulated(kApp));
  RunningAppChecker::StopBackgroundApps(options);
  EXPECT_TRUE(visible.Running());
  EXPECT_TRUE(options.GetAppWasRunning());
}

// The instance data as the application writes it.
struct AppMdiRecord {
  std::int32_t appId = 1, sessionId = 1, processId = 42, threadId = 7, window = 0;
  boost::posix_time::ptime start{boost::gregorian::date(2026, 12, 14)};
  std::wstring user = L"me";
  std::int32_t hibernated = 0;
  template <class Archive>
  void serialize(Archive& a, unsigned) {
    a& boost::serialization::make_nvp("AppID", appId);
    a& boost::serialization::make_nvp("SessionID", sessionId);
    a& boost::serialization::make_nvp("ProcessID", processId);
    a& boost::serialization::make_nvp("ThreadID", threadId);
    a& boost::serialization::make_nvp("ActiveWindow", window);
    a& boost::serialization::make_nvp("StartTime", start);
    a& boost::serialization::make_nvp("UserName", user);
    a& boost::serialization::make_nvp("Hibernated", hibernated);
  }
};

std::wstring InstanceData(int hibernated) {
  std::wostringstream stream;
  {
    boost::archive::xml_woarchive archive(stream);
    AppMdiRecord record;
    record.hibernated = hibernated;
    archive << boost::serialization::make_nvp("res", record);
  }
  return stream.str();
}

TEST(InstanceDataTest, OnlyAWellFormedRecordMarkedHibernatedCounts) {
  EXPECT_TRUE(IsHibernatedInstanceData(InstanceData(1)));
  EXPECT_FALSE(IsHibernatedInstanceData(InstanceData(0)));
  EXPECT_FALSE(IsHibernatedInstanceData(InstanceData(2)));
  std::wstring cut = InstanceData(1);
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(IsHibernatedInstanceData(cut));
  EXPECT_FALSE(IsHibernatedInstanceData(L""));
  EXPECT_FALSE(IsHibernatedInstanceData(L"<res><Hibernated>1</Hibernated></res>"));
  EXPECT_FALSE(IsHibernatedInstanceData(InstanceData(1) + std::wstring(100000, L' ')));
}

}  // namespace
}  // namespace TrelisInstaller
