// The controller over fixture views, one process per case: page switches with
// their roles and history, the close-applications detour, a page without a
// view, workers switching pages while the detection restarts, the language,
// the first page by start mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/msi.h>
#include <winsim/process.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/processes.h>
#include <winsim/text.h>
#include <winsim/trust.h>

#include "DownloadServer.h"
#include "registry/RegistryWrapper.h"
#include "version/InstallationRegistryKey.h"

namespace {

using ::testing::ElementsAreArray;

const char kMain[] = R"(<html><body style="min-width: 600px; min-height: 400px">
<div class="top-text"></div><div class="frame-container"><div id="frame-holder-1"></div></div></body></html>)";
const char kPage[] = R"(<html><body><button id="next">Next</button></body></html>)";
const char* const kPages[] = {"close-applications.htm", "custom-setup.htm", "interrupted.htm",
                              "popup-silent.htm",       "removing.htm",     "splash.htm",
                              "uninstall-welcome.htm",  "welcome.htm"};
const char kMainPackage[] = "quorvel-20-startup-20.0.10.3187-x64.msi";

struct ControllerCase {
  const char* name;
  const char* scenario;
  const char* switches;
  bool mainInstalled;
  bool editorRunning;
  std::vector<std::string> lines;  // after the main frame's welcome view was made
};

std::ostream& operator<<(std::ostream& out, const ControllerCase& c) {
  return out << c.name;
}

const ControllerCase kCases[] = {
    {"FirstShowMakesThePageWithItsRole",
     "show:custom-setup.htm",
     "",
     false,
     false,
     {"create custom-setup.htm", "role custom-setup", "show custom-setup.htm", "current custom-setup.htm",
      "previous "}},
    {"ThePageShownAgainKeepsThePreviousPage",
     "show:welcome.htm,custom-setup.htm,custom-setup.htm",
     "",
     false,
     false,
     {"role ", "show welcome.htm", "create custom-setup.htm", "role custom-setup", "show custom-setup.htm",
      "role custom-setup", "show custom-setup.htm", "current custom-setup.htm", "previous welcome.htm"}},
    {"APageWithoutViewBeforeAnyPageClosesTheFrame",
     "show:proxy.htm",
     "",
     false,
     false,
     {"close", "current ", "previous "}},
    {"APageWithoutViewLaterLeavesThePageShown",
     "show:welcome.htm,proxy.htm",
     "",
     false,
     false,
     {"role ", "show welcome.htm", "current welcome.htm", "previous "}},
    {"NoDetourWhileTheMainModuleIsMissing",
     "show:removing.htm",
     "/apps-running",
     false,
     false,
     {"create removing.htm", "role ", "show removing.htm", "current removing.htm", "previous "}},
    {"RunningApplicationsComeBeforeTheRemoval",
     "show:welcome.htm,removing.htm,custom-setup.htm",
     "/apps-running",
     true,
     false,
     {"role ", "show welcome.htm", "create removing.htm", "create close-applications.htm",
      "role close-application", "show close-applications.htm", "create custom-setup.htm", "role custom-setup",
      "show custom-setup.htm", "current custom-setup.htm", "previous welcome.htm"}},
    {"NoDetourWithoutRunningApplications",
     "show:removing.htm",
     "",
     true,
     false,
     {"create removing.htm", "role ", "show removing.htm", "current removing.htm", "previous "}},
    {"TheRunningEditorComesBeforeTheRemoval",
     "show:welcome.htm,removing.htm",
     "",
     true,
     true,
     {"role ", "show welcome.htm", "create removing.htm", "create close-applications.htm",
      "role close-application", "show close-applications.htm", "current welcome.htm",
      "previous welcome.htm"}},
    {"TheInstallPageOfAModuleRequestNeedsNoDetour",
     "show:popup-silent.htm",
     "/apps-running /install-modules=ocr",
     true,
     false,
     {"create popup-silent.htm", "role download-and-install", "show popup-silent.htm",
      "current popup-silent.htm", "previous "}},
};

class ControllerHostTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    SetSetting("/network/isolated", "true");
    WriteFile(L"C:\\fixture\\ui\\main.htm", kMain);
    for (const char* page : kPages) WriteFile(L"C:\\fixture\\ui\\" + winsim::FromUtf8(page), kPage);
    WriteFile(L"C:\\fixture\\l10n\\_l10n_config.xml",
              *winsim::hostfile::Read(std::string(QUORVEL_RESOURCES) + "/l10n/_l10n_config.xml"));
    std::filesystem::copy_file(HOST_PROGRAM, Host(L"C:\\fixture\\host.exe"));
    RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, GetProductRegistryKey(),
                                L"Use filesystem resources storage", L"C:\\fixture");
  }
  void TearDown() override {
    winsim::testing::EndOtherProcesses();
    MachineTest::TearDown();
  }

  void InstallMain() {
    const std::wstring path = L"C:\\Packages\\" + winsim::FromUtf8(kMainPackage);
    WriteFile(path, *winsim::hostfile::Read(std::string(QUORVEL_PACKAGES_DIR) + "/" + kMainPackage));
    ASSERT_EQ(MsiInstallProductW(path.c_str(), L"REBOOT=ReallySuppress"), ERROR_SUCCESS);
  }

  // The product's editor runs from its folder until the test ends.
  void StartEditor() {
    const std::wstring editor = L"C:\\Program Files\\Quorvel 20\\quorvel.exe";
    std::filesystem::create_directories(Host(editor).parent_path());
    std::filesystem::copy_file(TEST_CHILD, Host(editor), std::filesystem::copy_options::overwrite_existing);
    std::wstring command = L"\"" + editor + L"\" wait";
    PROCESS_INFORMATION info{};
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }

  // The host's lines; the run must end with 0.
  static std::vector<std::string> RunHost(const std::string& arguments) {
    FILE* pipe =
        ::popen((std::string(WINSIM_TOOL) + " run 'C:\\fixture\\host.exe " + arguments + "'").c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << arguments << ":\n" << out;
    std::vector<std::string> lines;
    std::istringstream text(out);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
};

class ControllerTest : public ControllerHostTest, public ::testing::WithParamInterface<ControllerCase> {};

TEST_P(ControllerTest, SwitchesPages) {
  const ControllerCase& c = GetParam();
  if (c.mainInstalled) InstallMain();
  if (c.editorRunning) StartEditor();
  auto lines = RunHost(std::string(c.scenario) + " " + c.switches);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "create welcome.htm");
  lines.erase(lines.begin());
  EXPECT_THAT(lines, ElementsAreArray(c.lines));
}

INSTANTIATE_TEST_SUITE_P(Cases, ControllerTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ControllerRunTest : public ControllerHostTest {};

// Run under the sanitizers, a data race or a join of a running thread from
// two threads ends the host with an error.
TEST_F(ControllerRunTest, WorkersSwitchPagesWhileTheDetectionRestarts) {
  const auto lines = RunHost("workers /apps-running");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(lines[lines.size() - 2], ::testing::StartsWith("current "));
}

TEST_F(ControllerRunTest, ARunGoesToTheNotificationAreaAndComesBack) {
  EXPECT_THAT(RunHost("tray"),
              ::testing::IsSupersetOf(
                  {"to-tray visible 0 icon 1", "restored visible 1 icon 1", "removed visible 1 icon 0"}));
}

// The cached location is fetched anew for a run that an application started;
// a registration run builds no interface and leaves it.
TEST_F(ControllerRunTest, ARunStartedByComRefreshesTheLocation) {
  const wchar_t cache[] = L"C:\\ProgramData\\Quorvel 20\\Installation\\installer-cache";
  WriteFile(cache, "cached");
  RunHost("show:welcome.htm /regserver");
  EXPECT_TRUE(std::filesystem::exists(Host(cache)));
  RunHost("show:welcome.htm -Embedding");
  EXPECT_FALSE(std::filesystem::exists(Host(cache)));
}

TEST_F(ControllerRunTest, TheLanguageIsRememberedForTheUser) {
  const auto lines = RunHost("language:1");
  EXPECT_THAT(lines, ::testing::Contains("language fr"));
  std::wstring locale;
  EXPECT_TRUE(RegistryWrapper::LoadStringW(HKEY_CURRENT_USER, GetProductRegistryKey(), L"locale", locale));
  EXPECT_EQ(locale, L"fr");
}

// What the controller shows and sets up for the run's start (the command
// line, the installed main module, the Windows version and the host's own
// signature) and for a request: the host's lines after the main frame's
// welcome view was made, down to the run's state.
struct StartCase {
  const char* name;
  const char* arguments;  // the host's scenario and the installer's switches
  bool mainInstalled;
  const char* os;  // machine.json "/os"; null: the machine's
  bool signedHost;
  std::vector<std::string> lines;
};

std::ostream& operator<<(std::ostream& out, const StartCase& c) {
  return out << c.name;
}

constexpr char kVista[] = R"({"major":6,"minor":0,"build":6002})";

const StartCase kFirstPages[] = {
    {"AFreshMachineWelcomes",
     "first",
     false,
     nullptr,
     true,
     {"role ", "show welcome.htm", "first true", "mode 0 extra 0 visible 1 icon 0"}},
    {"AnUpToDateProductOpensTheManager",
     "first",
     true,
     nullptr,
     true,
     {"create uninstall-welcome.htm", "role installation-manager", "show uninstall-welcome.htm", "first true",
      "mode 0 extra 0 visible 1 icon 0"}},
    {"ModifyOpensTheCustomSetup",
     "first /modify",
     true,
     nullptr,
     true,
     {"create custom-setup.htm", "role custom-setup", "show custom-setup.htm", "first true",
      "mode 7 extra 3 visible 1 icon 0"}},
    {"AComStartShowsNothing",
     "first -Embedding",
     false,
     nullptr,
     true,
     {"first false", "mode 0 extra 0 visible 1 icon 0"}},
    {"VistaIsRefused",
     "first",
     false,
     kVista,
     true,
     {"close", "first false", "mode 0 extra 0 visible 1 icon 0"}},
    {"AnUnsignedInstallerIsInterrupted",
     "first /modify",
     false,
     nullptr,
     false,
     {"create interrupted.htm", "role ", "show interrupted.htm", "first false",
      "mode 16 extra 0 visible 1 icon 0"}},
    {"TheSelfUpdateShowsItsWindow",
     "first /update=start",
     false,
     nullptr,
     true,
     {"create splash.htm", "role ", "show splash.htm", "first false", "mode 0 extra 0 visible 1 icon 0"}},
    {"AnAutomaticSelfUpdateRunsWithoutWindow",
     "first /update=start /app-update=1",
     false,
     nullptr,
     true,
     {"close", "first false", "mode 14 extra 0 visible 1 icon 0"}},
    {"AnUpdateModeThatIsNoNumberUpdatesFromTheWelcomePage",
     "first /app-update=abc",
     false,
     nullptr,
     true,
     {"role ", "show welcome.htm", "first true", "mode 11 extra 5 visible 1 icon 0"}},
    {"OneModuleGoesToTheTray",
     "first /install-modules=OCR",
     false,
     nullptr,
     true,
     {"create popup-silent.htm", "balloon Progress", "first false", "mode 4 extra 6 visible 0 icon 1"}},
    {"NoModuleClosesTheRun",
     "first /install-modules=nothing",
     false,
     nullptr,
     true,
     {"close", "first false", "mode 0 extra 0 visible 1 icon 0"}},
};

const StartCase kRequests[] = {
    {"ALaterModuleRequestJoinsTheFirst",
     "module:ocr,edit",
     false,
     nullptr,
     false,
     {"create popup-silent.htm", "balloon Progress", "mode 4 extra 6 visible 0 icon 1"}},
    {"AnUpdateThatShouldAndShouldNotRunTheApplicationDoesNot",
     "update:12",
     false,
     nullptr,
     false,
     {"role ", "show welcome.htm", "run-app 0", "mode 11 extra 5 visible 1 icon 0"}},
    {"AnInstallWithoutTheCheckIgnoresRunningApplications",
     "install:0 /apps-running",
     true,
     nullptr,
     false,
     {"create popup-silent.htm", "balloon Progress", "mode 2 extra 0 visible 0 icon 1"}},
    {"RunningApplicationsComeBeforeTheInstall",
     "install:1 /apps-running",
     true,
     nullptr,
     false,
     {"create close-applications.htm", "role close-application", "show close-applications.htm",
      "mode 2 extra 0 visible 1 icon 0"}},
};

class StartTest : public ControllerHostTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTest, ShowsAndSetsUpTheRun) {
  const StartCase& c = GetParam();
  if (c.mainInstalled) InstallMain();
  if (c.os) SetSetting("/os", c.os);
  if (c.signedHost) {
    winsim::trust::SignFile(Host(L"C:\\fixture\\host.exe"), SIGNING_CERT, SIGNING_KEY, SIGNING_CHAIN);
    winsim::trust::AddRoots(*winsim::hostfile::Read(SIGNING_ROOT));
  }
  auto lines = RunHost(c.arguments);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "create welcome.htm");
  // The page history closes every run; the state line comes before it.
  lines.erase(lines.begin());
  lines.resize(lines.size() - 2);
  EXPECT_THAT(lines, ElementsAreArray(c.lines));
}

// The download server offers a newer main module than the one installed:
// the run updates it from the welcome page.
TEST_F(ControllerRunTest, AnOutOfDateProductIsUpdatedFromTheWelcomePage) {
  InstallMain();
  installer_test::DownloadServer download;
  download.Attach(machine());
  const std::string offered = "/files/quorvel-20-startup-20.0.99.0-x64.msi";
  download.server().Redirect("/x64/module/main", 302, offered);
  download.server().Serve(offered, {200, "package"});
  winsim::trust::SignFile(Host(L"C:\\fixture\\host.exe"), SIGNING_CERT, SIGNING_KEY, SIGNING_CHAIN);
  winsim::trust::AddRoots(*winsim::hostfile::Read(SIGNING_ROOT));
  auto lines = RunHost("first");
  ASSERT_GE(lines.size(), 3u);
  lines.resize(lines.size() - 2);
  EXPECT_THAT(lines, ElementsAreArray({"create welcome.htm", "role ", "show welcome.htm", "first true",
                                       "mode 0 extra 5 visible 1 icon 0"}));
}

INSTANTIATE_TEST_SUITE_P(FirstPage, StartTest, ::testing::ValuesIn(kFirstPages),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Request, StartTest, ::testing::ValuesIn(kRequests),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
