#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <winsim/com.h>
#include <winsim/comdef.h>
#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/process.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/processes.h>
#include <winsim/winpath.h>

#include "log/Log.h"
#include "spawn/SpawnAsUser.h"

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kApp[] = L"C:\\Program Files\\Quorvel 20\\quorvel.exe";
constexpr wchar_t kLogFolder[] = L"C:\\logs";

class SpawnAsUserTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    const fs::path host = Host(kApp);
    fs::create_directories(host.parent_path());
    fs::create_symlink(TEST_CHILD, host);
    Log::GetLogger() = std::make_shared<Log::Logger>(kLogFolder, Log::Level::Debug, 20u << 20, 50);
  }
  void TearDown() override {
    Log::GetLogger().reset();
    winsim::testing::EndOtherProcesses();
    MachineTest::TearDown();
  }

  static std::optional<winsim::process::ProcessInfo> App() {
    return winsim::testing::FindProcessByImage(kApp);
  }

  std::string LogText() const {
    std::string text;
    for (const auto& entry : fs::directory_iterator(Host(kLogFolder)))
      text += *winsim::hostfile::Read(entry.path());
    return text;
  }
};

TEST_F(SpawnAsUserTest, WithoutDesktopShellNothingStarts) {
  EXPECT_FALSE(SpawnAsUser::Execute(kApp, L"wait"));
  EXPECT_FALSE(App());
  const std::string log = LogText();
  EXPECT_NE(log.find("[D]"), std::string::npos);
  EXPECT_NE(log.find("[inst][SpawnAsUser.cpp:"), std::string::npos);
  EXPECT_NE(
      log.find(
          "][Execute]: Executing unelevated C:\\Program Files\\Quorvel 20\\quorvel.exe command_line = wait"),
      std::string::npos);
  EXPECT_EQ(log.find("[E]"), std::string::npos) << log;
}

TEST_F(SpawnAsUserTest, StartsTheProgramAsTheDesktopUser) {
  const DWORD shell = winsim::testing::StartDesktopShell();
  struct Case {
    const wchar_t* parameters;
    const wchar_t* commandLine;
  } cases[] = {
      {L"wait \"two words\" /x", L"\"C:\\Program Files\\Quorvel 20\\quorvel.exe\" wait \"two words\" /x"},
      {L"", L"\"C:\\Program Files\\Quorvel 20\\quorvel.exe\""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SpawnAsUser::Execute(kApp, c.parameters));
    const auto app = App();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->commandLine, c.commandLine);
    EXPECT_EQ(app->parentPid, shell);
    EXPECT_FALSE(app->elevated);
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, app->pid);
    TerminateProcess(h, 0);
    CloseHandle(h);
  }
  EXPECT_TRUE(winsim::process::CurrentProcess().elevated);
}

TEST_F(SpawnAsUserTest, WorksOnAMultithreadedApartment) {
  winsim::testing::StartDesktopShell();
  std::thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_TRUE(SpawnAsUser::Execute(kApp, L"wait"));
    CoUninitialize();
  }).join();
  EXPECT_TRUE(App());
}

TEST_F(SpawnAsUserTest, FailedComCallReachesTheCaller) {
  winsim::testing::StartDesktopShell();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_ShellWindows, CLSCTX_ALL, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  winsim::com::UnregisterClass(CLSID_ShellWindows);
  try {
    SpawnAsUser::Execute(kApp, L"wait");
    ADD_FAILURE() << "no COM error";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), REGDB_E_CLASSNOTREG);
  }
  // Puts the class back for the rest of the process.
  std::shared_ptr<IClassFactory> kept(factory, [](IClassFactory* f) { f->Release(); });
  winsim::com::RegisterClass(CLSID_ShellWindows, [kept](IUnknown* outer, REFIID iid, void** object) {
    return kept->CreateInstance(outer, iid, object);
  });
  CoUninitialize();
  EXPECT_FALSE(App());
}

}  // namespace
