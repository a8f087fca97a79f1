// The installer as an elevated COM server, reached as the product's
// application reaches it: `winsim com invoke` on the class of the installed,
// registered copy. Each row starts the client once; the server ends with the
// test.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/host_file.h>
#include <winsim/input_idle.h>
#include <winsim/machine.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/sync.h>
#include <winsim/testing/processes.h>
#include <winsim/text.h>
#include <winsim/trust.h>

#include "InstallerCopy.h"
#include "InstallerRun.h"

namespace installer_test {
namespace {

constexpr char kClass[] = "{6F2A94C1-3B7D-4E58-9A1C-52D80B7E43A6}";

// What the machine has before the row's client starts.
enum class Before {
  Nothing,
  StandardUser,         // the user is no administrator
  UpdateRunning,        // an installer run that holds the update lock serves the class
  InstallationRunning,  // another run holds the machine's installation lock
  ClientKilled,         // a server's client that held the object was killed before calling it
};

struct InvokeCase {
  const char* name;
  std::vector<std::string> options;  // before the class
  std::vector<std::string> calls;    // METHOD ARG, separated by "--"
  std::vector<std::string> lines;    // the client's output
  bool serverStarted;
  // A server that goes on with accepted work keeps the client's output open:
  // once its log holds this, the test ends it. Null: the server ends itself.
  const char* workStarted;
  // The server shows pages that wait for a user, who takes these steps once
  // the client has gone and cancels there; the server then ends by itself with 420.
  std::vector<UserStep> user = {};
  Before before = Before::Nothing;
};

void PrintTo(const InvokeCase& c, std::ostream* out) {
  *out << c.name;
}

const InvokeCase kCases[] = {
    {"AModuleRequestIsAcceptedOnceOnly",
     {"--elevate"},
     {"InstallModules", "ocr", "--", "InstallModules", "edit"},
     {"InstallModules 0x00000000", "InstallModules 0x80030100"},
     true,
     "because installer is busy!"},
    {"NamesThatAreNoModulesAreRefusedWithoutTakingTheRequest",
     {"--elevate"},
     {"InstallModules", "\"ocr\"", "--", "InstallModules", "ocr,pdf", "--", "InstallModules", "", "--",
      "InstallModules", "main,,ocr"},
     {"InstallModules 0x80070057", "InstallModules 0x80070057", "InstallModules 0x80070057",
      "InstallModules 0x00000000"},
     true,
     "ShowBalloon type:Progress"},
    {"AnUpdateRequestIsAcceptedOnceOnly",
     {"--elevate"},
     {"Update", "0", "--", "Update", "0", "--", "InstallModules", "ocr"},
     {"Update 0x00000000", "Update 0x80030100", "InstallModules 0x80030100"},
     true,
     nullptr,
     LeavingTheWelcomePage()},
    {"ALowIntegrityCallerStartsNoServer",
     {"--low", "--elevate"},
     {"InstallModules", "ocr"},
     {"activation 0x80070005"},
     false,
     nullptr},
    // A name that is no module: a server started by mistake ends by itself.
    {"AStandardUserCannotConsentToTheElevation",
     {"--elevate"},
     {"InstallModules", "nothing"},
     {"activation 0x800704C7"},
     false,
     nullptr,
     {},
     Before::StandardUser},
    {"ARunningUpdateRefusesTheRequest",
     {"--elevate"},
     {"InstallModules", "ocr"},
     {"InstallModules 0x80030100"},
     false,
     nullptr,
     {},
     Before::UpdateRunning},
    {"AnotherRunThatHoldsTheMachineRefusesTheRequest",
     {"--elevate"},
     {"InstallModules", "ocr", "--", "Update", "0"},
     {"InstallModules 0x80030100", "Update 0x80030100"},
     true,
     nullptr,
     {},
     Before::InstallationRunning},
    {"AServerWhoseClientWasKilledEndsAndTheNextStartIsServed",
     {"--elevate"},
     {"InstallModules", "nothing"},
     {"InstallModules 0x80070057"},
     true,
     nullptr,
     {},
     Before::ClientKilled},
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The exit codes of the servers that COM started, in the order of their starts.
std::vector<std::optional<DWORD>> ServerCodes() {
  std::vector<std::optional<DWORD>> codes;
  for (const auto& start : winsim::process::ListStarts())
    if (start.process.commandLine.find(L"-Embedding") != std::wstring::npos) codes.push_back(start.exitCode);
  return codes;
}

class ComServerTest : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    SetLogLevel(L"Debug");
    SetSetting("/network/isolated", "true");
    winsim::trust::AddRoots(*winsim::hostfile::Read(SIGNING_ROOT));
    std::filesystem::create_directories(Host(kCopy).parent_path());
    std::filesystem::copy_file(QUORVEL20_EXE, Host(kCopy));
    ASSERT_EQ(WinsimRun(L"\"" + std::wstring(kCopy) + L"\" /RegServer"), 0) << LogText();
  }
  void TearDown() override {
    winsim::testing::EndOtherProcesses();
    InstallerTest::TearDown();
  }

  static void EndServer() {
    const auto server = winsim::testing::FindProcessByImage(kCopy);
    ASSERT_TRUE(server.has_value());
    const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, server->pid);
    ASSERT_NE(process, nullptr);
    TerminateProcess(process, 1);
    EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
    CloseHandle(process);
  }
  // Waits until the server that COM started has ended (two minutes at most);
  // false, with the server ended, when it outlives that.
  static bool WaitForTheServersEnd() {
    const auto server = winsim::testing::FindProcessByImage(kCopy);
    if (!server) return true;
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, server->pid);
    // It may end between the listing and the open.
    if (!process) return true;
    const bool ended = WaitForSingleObject(process, 120'000) == WAIT_OBJECT_0;
    CloseHandle(process);
    if (!ended) EndServer();
    return ended;
  }
  static std::string Invoke(const std::vector<std::string>& options, const std::vector<std::string>& calls) {
    std::vector<std::string> arguments = {"com", "invoke"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(kClass);
    arguments.insert(arguments.end(), calls.begin(), calls.end());
    return Winsim(arguments);
  }
};

class ComInvokeTest : public ComServerTest, public ::testing::WithParamInterface<InvokeCase> {
 protected:
  // The client has made its calls once the server shows the page they led
  // to; it leaves then, and its object's reference on the server goes.
  void WaitForTheClientToLeave(const char* shows, const std::function<bool()>& ended) {
    ASSERT_TRUE(WaitForWindowWith(kCopy, shows, ended)) << LogText();
    std::optional<winsim::process::ProcessInfo> client;
    for (const auto& running : winsim::process::ListProcesses())
      if (running.commandLine.find(L" com invoke ") != std::wstring::npos) client = running;
    // It registers with the machine when it calls COM; gone from the list, it has left.
    if (!client) return;
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, client->pid);
    // It may leave between the listing and the open.
    if (!process && GetLastError() == ERROR_INVALID_PARAMETER) return;
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
    CloseHandle(process);
  }

  void Arrange(Before before) {
    switch (before) {
      case Before::Nothing:
        return;
      case Before::StandardUser:
        SetSetting("/isAdmin", "false");
        return;
      case Before::UpdateRunning:
        return StartUpdateRun();
      case Before::ClientKilled:
        return KillAClientBeforeItCalls();
      case Before::InstallationRunning:
        return HoldTheInstallationLock();
    }
  }

 private:
  static HANDLE Start(const std::wstring& commandLine) {
    std::wstring command = commandLine;
    PROCESS_INFORMATION info{};
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
      return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
  }

  // The installed copy updating the installed modules: it holds the update
  // lock, and it serves the class once its window waits for messages.
  void StartUpdateRun() {
    const HANDLE run = Start(L"\"" + std::wstring(kCopy) + L"\" /app-update=0 /no-check-updates");
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(WaitForInputIdle(run, 60000), 0u) << LogText();
    CloseHandle(run);
  }

  // A process of the machine holds the installation lock until the test ends it.
  void HoldTheInstallationLock() {
    const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"holder ready");
    const HANDLE holder = Start(L"\"" + machine().WindowsPath(TEST_CHILD) +
                                L"\" mutex \"Global\\Quorvel20 Installation Lock\" \"holder ready\"");
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(WaitForMultipleObjects(2, std::array<HANDLE, 2>{ready, holder}.data(), FALSE, 60000),
              WAIT_OBJECT_0);
    CloseHandle(ready);
    CloseHandle(holder);
  }

  // A client takes the object through the elevation moniker and is ended
  // before it calls; the server it started must end as well.
  void KillAClientBeforeItCalls() {
    const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"winsim-test-client-ready");
    const HANDLE client = Start(L"\"" + machine().WindowsPath(COM_TEST_SERVER) + L"\" -client -elevate " +
                                winsim::FromUtf8(kClass));
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(WaitForMultipleObjects(2, std::array<HANDLE, 2>{ready, client}.data(), FALSE, 60000),
              WAIT_OBJECT_0)
        << LogText();
    CloseHandle(ready);
    const auto server = winsim::testing::FindProcessByImage(kCopy);
    ASSERT_TRUE(server.has_value());
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, server->pid);
    ASSERT_NE(process, nullptr);
    TerminateProcess(client, 1);
    CloseHandle(client);
    EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0) << LogText();
    CloseHandle(process);
  }
};

TEST_P(ComInvokeTest, EachRequestIsAcceptedOrRefused) {
  const InvokeCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Arrange(c.before));
  auto client = std::async(std::launch::async, [&] { return Invoke(c.options, c.calls); });
  const EndsTheRun endsTheRun;
  // The client ends after its calls; the server it started runs on by itself.
  const auto ended = [&] {
    return client.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready &&
           !winsim::testing::FindProcessByImage(kCopy);
  };
  if (c.workStarted) {
    while (LogText().find(c.workStarted) == std::string::npos) ASSERT_FALSE(ended()) << LogText();
    EndServer();
  }
  if (!c.user.empty()) {
    // The shown window alone keeps the server up, and it ends when the user closes it.
    ASSERT_NO_FATAL_FAILURE(WaitForTheClientToLeave(c.user.front().shows, ended));
    if (TakeSteps(kCopy, c.user, ended)) {
      EXPECT_EQ(client.wait_for(std::chrono::minutes(2)), std::future_status::ready) << LogText();
    } else {
      EndServer();
    }
    EXPECT_TRUE(WaitForTheServersEnd()) << LogText();
    EXPECT_EQ(ServerCodes(), std::vector<std::optional<DWORD>>{std::optional<DWORD>(420)}) << LogText();
  }
  EXPECT_EQ(Lines(client.get()), c.lines) << LogText();
  EXPECT_EQ(LogText().find("-Embedding mode ...") != std::string::npos, c.serverStarted) << LogText();
  // No start ends as a second instance.
  EXPECT_EQ(LogText().find("already launched"), std::string::npos) << LogText();
}

INSTANTIATE_TEST_SUITE_P(Cases, ComInvokeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<InvokeCase>& info) { return info.param.name; });

// A client that goes without a request leaves the server nothing to do: it
// ends, and the next start is no second instance.
TEST_F(ComServerTest, TheServerEndsWhenItsLastClientLeavesWithoutARequest) {
  EXPECT_EQ(Lines(Invoke({"--elevate"}, {"InstallModules", "nothing"})),
            std::vector<std::string>{"InstallModules 0x80070057"});
  if (const auto server = winsim::testing::FindProcessByImage(kCopy)) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, server->pid);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0) << LogText();
    CloseHandle(process);
  }
  EXPECT_NE(LogText().find("return 0 (Success)"), std::string::npos) << LogText();
  EXPECT_EQ(Lines(Invoke({"--elevate"}, {"InstallModules", "nothing"})),
            std::vector<std::string>{"InstallModules 0x80070057"});
  EXPECT_EQ(LogText().find("already launched"), std::string::npos) << LogText();
}

// The application asks for a feature that the installed product has: the
// server it started has nothing to do, shows nothing and ends with 0.
TEST_F(ComServerTest, AFeatureAlreadyInstalledLeavesTheServerNothingToDo) {
  ASSERT_NO_FATAL_FAILURE(InstallMain());
  auto client = std::async(std::launch::async, [] {
    return Invoke({"--elevate"}, {"InstallModules", "convert"});
  });
  // The client ends after its call; the server by itself.
  EXPECT_EQ(Lines(client.get()), std::vector<std::string>{"InstallModules 0x00000000"});
  EXPECT_TRUE(WaitForTheServersEnd()) << "the server did not end\n" << LogText();
  EXPECT_EQ(ServerCodes(), std::vector<std::optional<DWORD>>{std::optional<DWORD>(0)}) << LogText();
  EXPECT_EQ(LogText().find("ShowBalloon"), std::string::npos) << LogText();
}

}  // namespace
}  // namespace installer_test
