// The product's running applications and the hosts of its plug-ins, as
// simulated processes of the test machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include <boost/archive/xml_woarchive.hpp>
#include <boost/date_time/posix_time/time_serialize.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include <winsim/com.h>
#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/input_idle.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/sync.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "integration/RunningAppChecker.h"
#include "options/OptionsImpl.h"
#include "os/ComInitializer.h"

namespace TrelisInstaller {
namespace {

// A simulated process that lives as long as this object, so none is left over for a later check or
// test.
class Program {
 public:
  explicit Program(const winsim::process::SimulatedProcess& process)
      : handle_(winsim::process::StartSimulatedProcess(process)) {}
  // The process may already have been killed by the code under test; the call then fails without
  // harm, and the handle still has to be closed.
  ~Program() {
    TerminateProcess(handle_, 0);
    CloseHandle(handle_);
  }
  // The object owns its handle; a copy would terminate the process early and close the handle
  // twice.
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  // A process handle becomes signalled when the process ends, so a wait of zero length that times
  // out means it still runs.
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

// Its folder is the product folder. The tests set it against C:\Tools, where programs and plug-ins
// of the same names do not count.
constexpr wchar_t kApp[] = L"C:\\Program Files\\Quorvel 20\\quorvel.exe";

// Running and killed are separate because they follow different rules: a Word without the plug-in
// does not count as a running host, yet KillApp ends it by its name.
struct HostCase {
  const char* name;
  // The cases use 1 for Firefox, 3 for Word and 8 for the creation application; 9 is refused as
  // unknown in a later test.
  HostAppKind kind;
  const wchar_t* image;
  std::vector<std::wstring> modules;
  bool is64Bit;
  bool running;  // as IsHostAppRunning sees it
  bool killed;   // by KillApp
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of its
// raw bytes.
void PrintTo(const HostCase& c, std::ostream* os) {
  *os << c.name;
}

class RunningHostTest : public winsim::testing::MachineTest,
                        public ::testing::WithParamInterface<HostCase> {};

TEST_P(RunningHostTest, AHostCountsWithThePluginAndIsKilledByName) {
  const HostCase& c = GetParam();
  Program host(Simulated(c.image, c.modules, c.is64Bit));
  EXPECT_EQ(RunningAppChecker::IsHostAppRunning(c.kind), c.running);
  // True is expected even where nothing is killed, as for the creation application outside the
  // product folder.
  EXPECT_EQ(RunningAppChecker::KillApp(c.kind), true);
  EXPECT_EQ(!host.Running(), c.killed);
}

// For Word the plug-in must be loaded from the product folder. If the modules of a 64-bit Word
// cannot be read, it counts as running. Firefox counts without any module, and the creation
// application by its own folder, which also decides whether it is killed. The upper-case
// WINWORD.EXE shows that the name is matched without regard to case.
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
  // The options outlive a single test, so what one test made them remember would reach the next.
  // They are cleaned up only if they were set up, and before the machine is taken down.
  void TearDown() override {
    if (Options::IsOptionsInitialised()) Options::OptionsImpl::Instance().Cleanup();
    MachineTest::TearDown();
  }
};

TEST_F(RunningAppTest, OnlyAnApplicationOfTheProductFolderCounts) {
  // Started before the real one, so a search by file name alone would find a process here and fail
  // the first check.
  Program elsewhere(Simulated(L"C:\\Tools\\quorvel.exe"));
  EXPECT_FALSE(RunningAppChecker::IsZentiAppRunning());
  Program app(Simulated(kApp));
  DWORD id = 0;
  EXPECT_TRUE(RunningAppChecker::IsZentiAppRunning(&id));
  EXPECT_EQ(id, app.Id());
  // An unknown kind gives false from both calls, while KillApp gives true for a known kind even if
  // it had nothing to kill.
  EXPECT_FALSE(RunningAppChecker::IsHostAppRunning(9));
  EXPECT_FALSE(RunningAppChecker::KillApp(9));
}

TEST_F(RunningAppTest, WithoutTheApplicationsAutomationObjectTheStopIsForced) {
  // COM has to be initialised on this thread for as long as the stop looks for the automation
  // object.
  const ComInitializer com(COINIT_APARTMENTTHREADED);
  Program app(Simulated(kApp));
  Program launcher(Simulated(L"C:\\Program Files\\Quorvel 20\\quorvel-launcher.exe"));
  Program elsewhere(Simulated(L"C:\\Tools\\quorvel.exe"));
  EXPECT_EQ(RunningAppChecker::DoStopUserApps(true), StopFailed);
  int asked = 0;
  // False means not cancelled. The callback counts its calls and answers 2, the choice that
  // cancels after a time-out, so a popup shown by mistake would change the result as well as the
  // count.
  EXPECT_FALSE(RunningAppChecker::StopUserApps([&asked] { return ++asked, 2; }));
  EXPECT_EQ(asked, 0) << "the popup follows only a time-out";
  // The forced stop covers the launcher in the product folder too, but leaves the program of the
  // same name in C:\Tools alone.
  EXPECT_FALSE(app.Running());
  EXPECT_FALSE(launcher.Running());
  EXPECT_TRUE(elsewhere.Running());
  EXPECT_FALSE(RunningAppChecker::IsZentiAppRunning());
}

TEST_F(RunningAppTest, BackgroundInstancesGoAndAVisibleOneIsRemembered) {
  const ComInitializer com(COINIT_APARTMENTTHREADED);
  Options::IOptions& options = Options::OptionsImpl::Instance();
  // The detection starts again after each stop, also when nothing ran.
  std::vector<bool> runningAtRestart;
  // Records at the moment of the call whether the application still runs, which shows the order of
  // stop and restart as well as the number of restarts.
  const AppDetectionRestart restart = [&] {
    runningAtRestart.push_back(RunningAppChecker::IsZentiAppRunning());
  };
  RunningAppChecker::StopBackgroundApps(options, restart);
  EXPECT_EQ(runningAtRestart, std::vector<bool>{false});

  // The --update-silent switch on the command line marks this instance as a background one; the
  // same image without it, further down, counts as visible.
  Program updating(
      Simulated(kApp, {}, false, L"\"C:\\Program Files\\Quorvel 20\\quorvel.exe\" --update-silent"));
  Program tray(Simulated(L"C:\\Program Files\\Quorvel 20\\tray-app.exe"));
  RunningAppChecker::StopBackgroundApps(options, restart);
  EXPECT_FALSE(updating.Running());
  EXPECT_FALSE(tray.Running());
  EXPECT_FALSE(options.GetAppWasRunning()) << "nothing visible was left";
  EXPECT_EQ(runningAtRestart, (std::vector<bool>{false, false})) << "the killed instance is gone by then";

  // This instance must survive the stop and set GetAppWasRunning, which the background ones did
  // not.
  Program visible(Simulated(kApp));
  RunningAppChecker::StopBackgroundApps(options, restart);
  EXPECT_TRUE(visible.Running());
  EXPECT_TRUE(options.GetAppWasRunning());
  EXPECT_EQ(runningAtRestart.size(), 3u);
}

// The product's application (the program Main's package installs) running
// from the product folder, started by its user, its automation object
// registered as the package registers it.
class Application {
 public:
  // Starts the program without elevation, as its user would. The path is quoted because it holds
  // blanks.
  Application() {
    winsim::process::LaunchOptions options;
    options.commandLine = L"\"" + std::wstring(kApp) + L"\"";
    options.elevated = false;
    handle_ = winsim::process::Launch(options);
  }
  ~Application() {
    TerminateProcess(handle_, 0);
    CloseHandle(handle_);
  }
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  // False if the launch gave no handle; otherwise waits up to 20 seconds for the program to become
  // idle. The tests require this before they ask it to stop.
  bool Ready() const { return handle_ && WaitForInputIdle(handle_, 20000) == 0; }
  bool Running() const { return WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT; }
  // Waits (bounded) for the program's end.
  bool Ends() const { return WaitForSingleObject(handle_, 20000) == WAIT_OBJECT_0; }
  DWORD Id() const { return GetProcessId(handle_); }

 private:
  HANDLE handle_ = nullptr;
};

class ApplicationTest : public RunningAppTest {
 protected:
  // Puts the application in the product folder and registers its automation class, with one id for
  // both the class and its AppID. RunAs set to Interactive User makes COM use the logged-on user's
  // session for the server. The base set-up comes first, since Host and the registry need the
  // machine.
  void SetUp() override {
    RunningAppTest::SetUp();
    std::filesystem::create_directories(Host(kApp).parent_path());
    std::filesystem::copy_file(QUORVEL_APP, Host(kApp));
    const std::wstring id = L"{6A1E2B9C-4F7D-4C1A-9E55-2D8B3C7F1A01}";
    SetString(L"SOFTWARE\\Classes\\CLSID\\" + id + L"\\LocalServer32", nullptr,
              L"\"" + std::wstring(kApp) + L"\"");
    SetString(L"SOFTWARE\\Classes\\CLSID\\" + id, L"AppID", id);
    SetString(L"SOFTWARE\\Classes\\AppID\\" + id, L"RunAs", L"Interactive User");
  }
  // machine.json "/programs" for the application.
  void Answer(const std::string& settings) {
    SetSetting("/programs", nlohmann::json{{winsim::ToUtf8(kApp), nlohmann::json::parse(settings)}}.dump());
  }

 private:
  // A null name sets the key's default value, as LocalServer32 needs. KEY_WOW64_64KEY picks the
  // 64-bit view of the registry whatever the bitness of the caller.
  static void SetString(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminating null: three characters count as four times
    // sizeof(wchar_t).
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
};

// What the application answers a careful stop and what the user picks in
// the force-close popup; the stop's result, whether the popup was asked and
// whether the application is gone afterwards.
struct StopCase {
  const char* name;
  const char* settings;
  int choice;
  bool cancelled;
  bool asked;
  bool ended;
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class ApplicationStopTest : public ApplicationTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ApplicationStopTest, TheApplicationsAnswerDecides) {
  const StopCase& c = GetParam();
  Answer(c.settings);
  const ComInitializer com(COINIT_APARTMENTTHREADED);
  Application app;
  ASSERT_TRUE(app.Ready());
  ASSERT_TRUE(RunningAppChecker::IsZentiAppRunning());
  int asked = 0;
  // The result says whether the stop was cancelled, not whether the application ended; that is
  // checked separately below.
  EXPECT_EQ(RunningAppChecker::StopUserApps([&] { return ++asked, c.choice; }), c.cancelled);
  EXPECT_EQ(asked, c.asked ? 1 : 0);
  // An application expected to end is given time for it, while one expected to stay is looked at
  // just once.
  if (c.ended) {
    EXPECT_TRUE(app.Ends());
    EXPECT_FALSE(RunningAppChecker::IsZentiAppRunning());
  } else {
    EXPECT_TRUE(app.Running());
  }
}

// 0x800704C7 is the HRESULT for a cancelled operation and 0x800705B4 the one for a time-out. Only
// the time-out brings up the popup, where 12 forces the close and 2 cancels. In the other cases
// the choice must have no effect: the user's own cancel holds despite the 12, and an application
// without the method, or one that answers but stays, is ended although the choice is 2.
INSTANTIATE_TEST_SUITE_P(
    Answers, ApplicationStopTest,
    ::testing::Values(StopCase{"ItClosesItsWindows", "{}", 2, false, false, true},
                      StopCase{"ItsUserCancels", R"({"stopUserApps": "0x800704C7"})", 12, true, false, false},
                      StopCase{"ItTimesOutAndTheUserForcesTheClose", R"({"stopUserApps": "0x800705B4"})", 12,
                               false, true, true},
                      StopCase{"ItTimesOutAndTheUserCancels", R"({"stopUserApps": "0x800705B4"})", 2, true,
                               true, false},
                      StopCase{"ItHasNoStopMethod", R"({"stopUserApps": "missing"})", 2, false, false, true},
                      StopCase{"ItAnswersButStays", R"({"exit": false})", 2, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplicationTest, AHibernatedInstanceIsEndedForAnUpdateWithoutAsking) {
  // The application would answer a careful stop with a cancel, so its end shows that this answer
  // did not count.
  Answer(R"({"hibernated": true, "stopUserApps": "0x800704C7"})");
  const ComInitializer com(COINIT_APARTMENTTHREADED);
  Application app;
  ASSERT_TRUE(app.Ready());
  EXPECT_TRUE(RunningAppChecker::IsAppHibernated(app.Id()));
  Options::IOptions& options = Options::OptionsImpl::Instance();
  RunningAppChecker::StopBackgroundApps(options, [] {});
  EXPECT_TRUE(app.Ends());
  EXPECT_FALSE(options.GetAppWasRunning());
}

// The instance data as the application writes it.
struct AppMdiRecord {
  std::int32_t appId = 1, sessionId = 1, processId = 42, threadId = 7, window = 0;
  boost::posix_time::ptime start{boost::gregorian::date(2026, 12, 14)};
  std::wstring user = L"me";
  std::int32_t hibernated = 0;
  // An XML archive is read back in the order it was written and its element names are checked, so
  // both the names and the order here belong to the format.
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
    // The archive writes its closing tags in its destructor, so the inner block has to end before
    // the stream's text is taken.
    boost::archive::xml_woarchive archive(stream);
    AppMdiRecord record;
    record.hibernated = hibernated;
    archive << boost::serialization::make_nvp("res", record);
  }
  return stream.str();
}

// Only the exact value 1 counts; 0 and 2 do not. Half a record, empty text and bare XML without
// the archive's header give false and must not throw.
TEST(InstanceDataTest, OnlyAWellFormedRecordMarkedHibernatedCounts) {
  EXPECT_TRUE(IsHibernatedInstanceData(InstanceData(1)));
  EXPECT_FALSE(IsHibernatedInstanceData(InstanceData(0)));
  EXPECT_FALSE(IsHibernatedInstanceData(InstanceData(2)));
  std::wstring cut = InstanceData(1);
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(IsHibernatedInstanceData(cut));
  EXPECT_FALSE(IsHibernatedInstanceData(L""));
  EXPECT_FALSE(IsHibernatedInstanceData(L"<res><Hibernated>1</Hibernated></res>"));
  // A valid record followed by 100000 blanks is refused, so the length of the text matters as well
  // as its contents.
  EXPECT_FALSE(IsHibernatedInstanceData(InstanceData(1) + std::wstring(100000, L' ')));
}

}  // namespace
}  // namespace TrelisInstaller
