// The maintenance welcome page on its shipped page: each of its buttons
// records the run's mode, sets the extra mode its flow needs and asks for the
// flow's first page; modify first checks the installer's own signature, and a
// broken one stops it with the error popup and the interrupted page.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include <winsim/ui_automation.h>

#include "PageFlow.h"
#include "maintenance/UninstallWelcomeView.h"
#include "options/OptionsImpl.h"
#include "telemetry/StatImpl.h"

namespace TrelisInstaller {
namespace {

using Options::ExtraMode_t;

constexpr char kUninstallWelcomePage[] = "uninstall-welcome.htm";

struct ButtonCase {
  const char* name;
  const char* button;
  bool errorPopup;  // the signature check's popup, closed by the test
  const char* page;
  InstallerMode mode;
  ExtraMode_t extraMode;
};

// The test executable carries no signature the machine trusts.
const ButtonCase kButtons[] = {
    {"ModifyWithABrokenSignatureStops", "#modify", true, "interrupted.htm", 1, ExtraMode_t::Plain},
    {"RepairGoesToItsProgressPage", "#repair", false, "repairing.htm", 8, ExtraMode_t::Repair},
    {"RemoveGoesToItsStartPage", "#remove", false, "removing-start.htm", 9, ExtraMode_t::Plain},
};

class MaintenanceWelcomeTest : public testing::PageFlowTest,
                               public ::testing::WithParamInterface<ButtonCase> {
 protected:
  void SetUp() override {
    PageFlowTest::SetUp();
    StartFlow({{kUninstallWelcomePage, L"installation-manager",
                &testing::MakeTestedPage<UninstallWelcomeView, IPageSwitch, ISignatureCheck>}});
  }
};

TEST_P(MaintenanceWelcomeTest, EachButtonLeadsToItsFlow) {
  const ButtonCase& c = GetParam();
  Show(kUninstallWelcomePage);
  ASSERT_EQ(StatImpl::Instance().GetInstallerMode(), 1);
  std::future<bool> closed;
  if (c.errorPopup) {
    closed = std::async(std::launch::async, [] {
      const HWND popup = testing::WaitForWindow("message");
      if (popup) winsim::ui::Click(popup, "#close");
      return popup != nullptr;
    });
  }
  winsim::ui::Click(Window(), c.button);
  if (c.errorPopup) {
    EXPECT_TRUE(closed.get());
  }
  Pump();
  EXPECT_EQ(Current(), c.page);
  EXPECT_EQ(StatImpl::Instance().GetInstallerMode(), c.mode);
  EXPECT_EQ(Options::OptionsImpl::Instance().GetExtraMode(), c.extraMode);
}

INSTANTIATE_TEST_SUITE_P(Rows, MaintenanceWelcomeTest, ::testing::ValuesIn(kButtons),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace TrelisInstaller
