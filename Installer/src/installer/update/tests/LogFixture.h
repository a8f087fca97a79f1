// A machine with the installer's log in C:\logs, and the lines it holds.
#pragma once

#include <string>
#include <vector>

#include <winsim/testing/machine_test.h>

namespace TrelisInstaller::testing {

class LoggedMachineTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The text after "]: " of every log line that holds `text`.
  std::vector<std::string> LogLines(const std::string& text) const;
};

}  // namespace TrelisInstaller::testing
