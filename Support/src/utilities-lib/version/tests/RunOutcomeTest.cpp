#include <gtest/gtest.h>

#include <vector>

#include "version/RunOutcome.h"

namespace {

using Code = InstallerExitCode;

struct OutcomeCase {
  const char* name;
  std::vector<Code> settled;
  bool reopenAfterFirst;
  int returned;
  int exitCode;
};

const OutcomeCase kCases[] = {
    {"NothingSettledTakesTheEntrysCode", {}, false, 18, 18},
    {"TheFirstFailureStays", {Code::DownloadModuleFail, Code::InstallModuleFail, Code::Success}, false, 0, 6},
    {"ACancelStaysOverTheFailureItCaused", {Code::Cancel, Code::InstallModuleFail}, false, 0, 420},
    {"AFailureBeforeTheCancelStays", {Code::InstallModuleFail, Code::Cancel}, false, 0, 8},
    {"NothingToDoIsReplacedByALaterSuccess", {Code::ModuleUpToDate, Code::Success}, false, 0, 0},
    {"NothingToDoIsNotReplacedByTheEntrysSuccess", {Code::ModuleUpToDate}, false, 0, 9},
    {"TheEntrysFailureReplacesASettledSuccess", {Code::Success}, false, 1620, 1620},
    {"ATryAgainThatSucceedsEndsWell", {Code::DownloadModuleFail, Code::Success}, true, 0, 0},
};

class RunOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {
 protected:
  void SetUp() override { ReopenRunOutcome(); }
  void TearDown() override { ReopenRunOutcome(); }
};

TEST_P(RunOutcomeTest, TheExitCodeIsTheRunsOutcome) {
  const OutcomeCase& c = GetParam();
  for (std::size_t i = 0; i < c.settled.size(); ++i) {
    SettleRunOutcome(c.settled[i]);
    if (i == 0 && c.reopenAfterFirst) ReopenRunOutcome();
  }
  EXPECT_EQ(EndRunOutcome(c.returned), c.exitCode);
}

INSTANTIATE_TEST_SUITE_P(Sequences, RunOutcomeTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
