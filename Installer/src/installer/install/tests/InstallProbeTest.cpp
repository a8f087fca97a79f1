// The install presenter in a program of its own, started as the installer is,
// against the presenter tests' download server.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/input_idle.h>
#include <winsim/msi.h>
#include <winsim/process.h>
#include <winsim/sync.h>
#include <winsim/text.h>

#include "InstallPresenterTest.h"
#include "InstallerRun.h"
#include "config/ModulesInfo.h"
#include "pages/IMainFarme.h"

namespace TrelisInstaller {
namespace {

// The presenter in a program of its own, run as the installer is: a row
// gives the server's offer of the main package, the probe's switches and
// what the run must leave.
struct ProbeCase {
  const char* name;
  Offer main;
  const wchar_t* switches;
  bool installed;  // every module
  unsigned failed;
  int balloon;  // shown by the run; -1 for none required
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.name;
}

// The probe run as the installer is, with the presenter's own switches.
class ProbeRunTest : public InstallPresenterTest {
 protected:
  nlohmann::json RunProbe(const std::wstring& switches) {
    const std::wstring probe = L"C:\\inst\\Quorvel20.exe";
    std::filesystem::create_directories(Host(L"C:\\inst"));
    std::filesystem::copy_file(INSTALL_PROBE, Host(probe), std::filesystem::copy_options::overwrite_existing);
    int code = -1;
    const std::string out = installer_test::Winsim(
        {"run", winsim::ToUtf8(L"\"" + probe + L"\" /probe-addlocal=product_feature " + switches)}, &code);
    EXPECT_EQ(code, 0) << out;
    const auto start = out.rfind("\n{");
    return nlohmann::json::parse(out.substr(start == std::string::npos ? 0 : start + 1));
  }
};

class InstallProbeTest : public ProbeRunTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(InstallProbeTest, TheRunLeavesWhatItsRowSays) {
  const ProbeCase& c = GetParam();
  Serve(tavr::Main, c.main);
  const nlohmann::json out = RunProbe(c.switches);
  for (const char* module : {"main", "edit", "ocr"})
    EXPECT_EQ(out["installed"][module], c.installed) << module;
  EXPECT_EQ(out["failed"], c.failed) << out.dump();
  EXPECT_EQ(out["active"], 0u);
  if (c.balloon >= 0) {
    EXPECT_NE(std::find(out["balloons"].begin(), out["balloons"].end(), c.balloon), out["balloons"].end())
        << out.dump();
  }
  if (c.installed) {
    for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR})
      EXPECT_EQ(out["recorded"][winsim::ToUtf8(GetModulesInfo().at(module).name)],
                winsim::ToUtf8(Cached(module)));
    EXPECT_TRUE(out["task"]);
    // The entry names the installed copy, which a viewless run's caller makes.
    if (std::wstring(c.switches).find(L"viewless") == std::wstring::npos) {
      EXPECT_TRUE(out["entry"]);
    }
  } else {
    EXPECT_EQ(out["recorded"]["main"], "");
    EXPECT_FALSE(PathFileExistsW(Cached(tavr::Main).c_str()));
  }
  if (c.failed) {
    EXPECT_NE(out["texts"]["main"], "");
  }
  EXPECT_FALSE(PathFileExistsW((Cached(tavr::Main) + L".download").c_str()));
}

const Offer kGood{PackageName(tavr::Main)};

INSTANTIATE_TEST_SUITE_P(
    Rows, InstallProbeTest,
    ::testing::Values(
        ProbeCase{"AFreshMachine", kGood, L"", true, 0, static_cast<int>(Balloon_t::GoInBackground)},
        ProbeCase{"AViewlessRun", kGood, L"/probe-run=viewless", true, 0, -1},
        ProbeCase{"MainNotFound", {PackageName(tavr::Main), true, false, 404}, L"", false, 1, 0},
        ProbeCase{"MainTampered", {PackageName(tavr::Main), true, true}, L"", false, 1, 0},
        ProbeCase{"MainUnsigned", {PackageName(tavr::Main), false}, L"", false, 1, 0},
        ProbeCase{"MainOfAnotherVersion", {PackageName(tavr::Main, "20.0.9.1")}, L"", false, 1, 0},
        ProbeCase{"AStopWhileDownloading",
                  {PackageName(tavr::Main), true, false, 200, HalfOf(PackageName(tavr::Main))},
                  L"/probe-stop-mode=1",
                  false,
                  0,
                  -1},
        ProbeCase{"AStopWhileInstallingThenARetry", kGood, L"/probe-stop-mode=4 /probe-retry", true, 0, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// A module deselected in a run is removed after the product's running
// application was asked to close; the application's answer decides.
struct CloseStepCase {
  const char* name;
  const char* application;  // machine.json "/programs" entry of the application
  bool removed;             // the deselected module, and the application with it
};

void PrintTo(const CloseStepCase& c, std::ostream* os) {
  *os << c.name;
}

class UninstallCloseStepTest : public ProbeRunTest, public ::testing::WithParamInterface<CloseStepCase> {
 protected:
  void InstallPackage(tavr::ModulesConfiguration module) const {
    const std::wstring package = L"C:\\packages\\" + winsim::FromUtf8(PackageName(module));
    WriteFile(package,
              *winsim::hostfile::Read(std::string(QUORVEL_PACKAGES_DIR) + "/" + PackageName(module)));
    ASSERT_EQ(MsiInstallProductW(package.c_str(), L"ADDLOCAL=ALL REBOOT=ReallySuppress"), ERROR_SUCCESS);
  }
};

TEST_P(UninstallCloseStepTest, TheApplicationsAnswerDecidesTheRemoval) {
  const CloseStepCase& c = GetParam();
  const std::wstring application = L"C:\\Program Files\\Quorvel 20\\quorvel.exe";
  ChangeMachine("/programs",
                nlohmann::json{{winsim::ToUtf8(application), nlohmann::json::parse(c.application)}}.dump());
  InstallPackage(tavr::Main);
  InstallPackage(tavr::Edit);
  // The user runs the installed application.
  winsim::process::LaunchOptions start;
  start.commandLine = L"\"" + application + L"\"";
  start.elevated = false;
  const HANDLE running = winsim::process::Launch(start);
  ASSERT_NE(running, nullptr);
  ASSERT_EQ(WaitForInputIdle(running, 20000), 0u);

  // The last removal may outlast the run's checker: the machine tells once the probe ended.
  RunProbe(L"/probe-modules=1");
  EXPECT_TRUE(Installed(tavr::Main));
  EXPECT_EQ(Installed(tavr::Edit), !c.removed);
  EXPECT_EQ(WaitForSingleObject(running, c.removed ? 20000 : 0),
            static_cast<DWORD>(c.removed ? WAIT_OBJECT_0 : WAIT_TIMEOUT));
  TerminateProcess(running, 0);
  CloseHandle(running);
}

INSTANTIATE_TEST_SUITE_P(Answers, UninstallCloseStepTest,
                         ::testing::Values(CloseStepCase{"TheApplicationCloses", "{}", true},
                                           CloseStepCase{"ItsUserCancels",
                                                         R"({"stopUserApps": "0x800704C7"})", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace TrelisInstaller
