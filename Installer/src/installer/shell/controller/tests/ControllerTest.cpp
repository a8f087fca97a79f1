// The controller over fixture views, one process per case: page switches with
// their roles and history, the close-applications detour, a page without a
// view, workers switching pages while the detection restarts, the language.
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
#include <winsim/testing/machine_test.h>
#include <winsim/testing/processes.h>
#include <winsim/text.h>

#include "registry/RegistryWrapper.h"
#include "version/InstallationRegistryKey.h"

namespace {

using ::testing::ElementsAreArray;

const char kMain[] = R"(<html><body style="min-width: 600px; min-height: 400px">
<div class="top-text"></div><div class="frame-container"><div id="frame-holder-1"></div></div></body></html>)";
const char kPage[] = R"(<html><body><button id="next">Next</button></body></html>)";
const char* const kPages[] = {
    "close-applications.htm", "custom-setup.htm",      "interrupted.htm", "popup-silent.htm",
    "removing.htm",           "uninstall-welcome.htm", "welcome.htm"};
const char kMainPackage[] = "quorvel-20-startup-20.0.10.3187-x64.msi";

struct ControllerCase {
  const char* name;
  const char* scenario;
  const char* switches;
  bool mainInstalled;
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
     {"create custom-setup.htm", "role custom-setup", "show custom-setup.htm", "current custom-setup.htm",
      "previous "}},
    {"ThePageShownAgainKeepsThePreviousPage",
     "show:welcome.htm,custom-setup.htm,custom-setup.htm",
     "",
     false,
     {"role ", "show welcome.htm", "create custom-setup.htm", "role custom-setup", "show custom-setup.htm",
      "role custom-setup", "show custom-setup.htm", "current custom-setup.htm", "previous welcome.htm"}},
    {"APageWithoutViewBeforeAnyPageClosesTheFrame",
     "show:proxy.htm",
     "",
     false,
     {"close", "current ", "previous "}},
    {"APageWithoutViewLaterLeavesThePageShown",
     "show:welcome.htm,proxy.htm",
     "",
     false,
     {"role ", "show welcome.htm", "current welcome.htm", "previous "}},
    {"NoDetourWhileTheMainModuleIsMissing",
     "show:removing.htm",
     "/apps-running",
     false,
     {"create removing.htm", "role ", "show removing.htm", "current removing.htm", "previous "}},
    {"RunningApplicationsComeBeforeTheRemoval",
     "show:welcome.htm,removing.htm,custom-setup.htm",
     "/apps-running",
     true,
     {"role ", "show welcome.htm", "create removing.htm", "create close-applications.htm",
      "role close-application", "show close-applications.htm", "create custom-setup.htm", "role custom-setup",
      "show custom-setup.htm", "current custom-setup.htm", "previous welcome.htm"}},
    {"NoDetourWithoutRunningApplications",
     "show:removing.htm",
     "",
     true,
     {"create removing.htm", "role ", "show removing.htm", "current removing.htm", "previous "}},
    {"TheInstallPageOfAModuleRequestNeedsNoDetour",
     "show:popup-silent.htm",
     "/apps-running /install-modules=ocr",
     true,
     {"create popup-silent.htm", "role download-and-install", "show popup-silent.htm",
      "current popup-silent.htm", "previous "}},
};

class ControllerTest : public winsim::testing::MachineTest,
                       public ::testing::WithParamInterface<ControllerCase> {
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

TEST_P(ControllerTest, SwitchesPages) {
  const ControllerCase& c = GetParam();
  if (c.mainInstalled) InstallMain();
  auto lines = RunHost(std::string(c.scenario) + " " + c.switches);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "create welcome.htm");
  lines.erase(lines.begin());
  EXPECT_THAT(lines, ElementsAreArray(c.lines));
}

INSTANTIATE_TEST_SUITE_P(Cases, ControllerTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ControllerRunTest : public ControllerTest {};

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

}  // namespace
