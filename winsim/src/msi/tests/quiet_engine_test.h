// A test machine with the installer service registered, whose installs show
// no user interface.
#pragma once

#include <winsim/msi.h>
#include <winsim/testing/machine_test.h>

class QuietEngineTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    winsim::msi::RegisterInstallerService();
    MsiSetExternalUIW(nullptr, 0, nullptr);
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
  }
};
