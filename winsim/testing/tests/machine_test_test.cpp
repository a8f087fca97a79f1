#include <gtest/gtest.h>

#include <filesystem>

#include <winsim/files.h>
#include <winsim/testing/machine_test.h>

namespace {

namespace fs = std::filesystem;

// The fixture driven by hand, as the test runner drives it.
class DrivenMachineTest : public winsim::testing::MachineTest {
 public:
  using MachineTest::SetUp;
  using MachineTest::TearDown;
  void TestBody() override {}
};

// A test that moves into its machine leaves the process in the folder it found: the next test of the
// process does not start in a folder that was removed.
TEST(MachineFixtureTest, TheCurrentFolderComesBackWhenTheMachineGoes) {
  const fs::path before = fs::current_path();
  DrivenMachineTest test;
  test.SetUp();
  ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\"));
  test.TearDown();
  std::error_code ec;
  EXPECT_EQ(fs::current_path(ec), before);
  fs::current_path(before, ec);
}

}  // namespace
