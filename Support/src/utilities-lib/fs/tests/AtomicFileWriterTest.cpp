#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/host_file.h>
#include <winsim/testing/hostile_files.h>
#include <winsim/testing/machine_test.h>

#include "fs/AtomicFileWriter.h"
#include "security/AdministratorsOnly.h"

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kSharedFolder[] = L"C:\\ProgramData\\Shared";
constexpr wchar_t kTarget[] = L"C:\\ProgramData\\Shared\\app-config.json";
constexpr wchar_t kDigits[] = L"0123456789abcdef";

class AtomicFileWriterTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    fs::create_directories(Host(kSharedFolder));
  }
  void TearDown() override {
    FSUtilBase::SetTemporaryNameForTesting({});
    MachineTest::TearDown();
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Host(kSharedFolder)))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Target() const { return winsim::hostfile::Read(Host(kTarget)).value_or("<none>"); }
};

TEST_F(AtomicFileWriterTest, ReplacesTheTargetAndLeavesNoTemporary) {
  FSUtilBase::WriteFileAtomic(kTarget, "old");
  FSUtilBase::WriteFileAtomic(kTarget, "new");
  EXPECT_EQ(Target(), "new");
  EXPECT_THAT(Entries(), ::testing::ElementsAre("app-config.json"));
  // Folders and the target are found without regard to case, as Windows finds them.
  FSUtilBase::WriteFileAtomic(L"c:\\PROGRAMDATA\\shared\\App-Config.json", "newer");
  EXPECT_EQ(Target(), "newer");
  EXPECT_THAT(Entries(), ::testing::ElementsAre("app-config.json"));
  EXPECT_THROW(FSUtilBase::WriteFileAtomic(L"C:\\Missing\\file.json", "x"), std::runtime_error);
}

TEST_F(AtomicFileWriterTest, OwnerOnlyFilesAreNeverReadableByOthers) {
  FSUtilBase::WriteFileAtomic(kTarget, "secret", FSUtilBase::FileAccess::OwnerOnly);
  EXPECT_EQ(Target(), "secret");
  EXPECT_EQ(fs::status(Host(kTarget)).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
}

TEST_F(AtomicFileWriterTest, AdministratorsOnlyFilesKeepTheirListUnderTheFinalName) {
  FSUtilBase::WriteFileAtomic(kTarget, "trusted", FSUtilBase::FileAccess::AdministratorsOnly);
  EXPECT_EQ(Target(), "trusted");
  EXPECT_TRUE(OnlyAdministratorsCanChange(kTarget));
  FSUtilBase::WriteFileAtomic(kTarget, "plain");
  EXPECT_FALSE(OnlyAdministratorsCanChange(kTarget));
}

// A link planted at the temporary's name (forced here) is removed, never written
// through; a folder planted there makes the write fail with the target unchanged.
TEST_F(AtomicFileWriterTest, NeverWritesThroughWhatStandsAtTheTemporaryName) {
  const fs::path victim = root() / "victim";
  winsim::hostfile::WriteAtomic(victim, "intact");
  FSUtilBase::WriteFileAtomic(kTarget, "old");
  FSUtilBase::SetTemporaryNameForTesting(kDigits);
  const fs::path planted = Host(kSharedFolder) / "app-config.json.tmp.0123456789abcdef";
  fs::create_symlink(victim, planted);
  FSUtilBase::WriteFileAtomic(kTarget, "new");
  EXPECT_EQ(winsim::hostfile::Read(victim), "intact");
  EXPECT_EQ(Target(), "new");

  fs::create_directory(planted);
  EXPECT_THROW(FSUtilBase::WriteFileAtomic(kTarget, "newer"), std::runtime_error);
  EXPECT_EQ(Target(), "new");
  EXPECT_EQ(winsim::hostfile::Read(victim), "intact");
}

// The temporary of a writer that was killed is removed by the next write of
// the target; that of a writer still at work stays.
TEST_F(AtomicFileWriterTest, RemovesTheDebrisOfKilledWritersOnly) {
  const std::wstring live = std::wstring(kSharedFolder) + L"\\app-config.json.tmp.1111111111111111";
  WriteFile(std::wstring(kSharedFolder) + L"\\other.json.tmp.2222222222222222", "not ours");
  WriteFile(std::wstring(kSharedFolder) + L"\\app-config.json.tmp.old", "not of the form");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const HANDLE file = CreateFileW(live.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE || ::write(ready[1], "x", 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char signal = 0;
  ASSERT_EQ(::read(ready[0], &signal, 1), 1);
  ::close(ready[0]);

  FSUtilBase::WriteFileAtomic(kTarget, "one");
  EXPECT_THAT(Entries(),
              ::testing::ElementsAre("app-config.json", "app-config.json.tmp.1111111111111111",
                                     "app-config.json.tmp.old", "other.json.tmp.2222222222222222"));
  ::kill(writer, SIGKILL);
  int status = 0;
  ::waitpid(writer, &status, 0);
  FSUtilBase::WriteFileAtomic(kTarget, "two");
  EXPECT_THAT(Entries(), ::testing::ElementsAre("app-config.json", "app-config.json.tmp.old",
                                                "other.json.tmp.2222222222222222"));
  EXPECT_EQ(Target(), "two");
}

// A link a user planted on the way to the target or at the temporary's name
// never carries the write elsewhere: a linked folder fails the write with the
// reason, a link at the temporary's name is replaced by the target itself.
class AtomicFileWriterHostileTest : public AtomicFileWriterTest,
                                    public ::testing::WithParamInterface<winsim::testing::HostileWrite> {};

TEST_P(AtomicFileWriterHostileTest, TheVictimKeepsItsBytes) {
  FSUtilBase::SetTemporaryNameForTesting(kDigits);
  const fs::path victim =
      winsim::testing::MakeHostileWrite(GetParam(), Host(kTarget), "app-config.json.tmp.0123456789abcdef");
  if (GetParam() == winsim::testing::HostileWrite::LinkedParent) {
    try {
      FSUtilBase::WriteFileAtomic(kTarget, "new");
      ADD_FAILURE() << "written through the linked folder";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(),
                  ::testing::StartsWith("Failed to write C:\\ProgramData\\Shared\\app-config.json: "));
      EXPECT_THAT(e.what(), ::testing::HasSubstr("C:\\ProgramData\\Shared: a link or junction"));
    }
  } else {
    FSUtilBase::WriteFileAtomic(kTarget, "new");
    EXPECT_EQ(Target(), "new");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Host(kTarget))));
  }
  EXPECT_EQ(winsim::hostfile::Read(victim), "victim");
}

INSTANTIATE_TEST_SUITE_P(Hostile, AtomicFileWriterHostileTest,
                         ::testing::ValuesIn(winsim::testing::HostileWrites()),
                         winsim::testing::HostileWriteName);

}  // namespace
