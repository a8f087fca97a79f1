#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/host_file.h>
#include <winsim/memory.h>
#include <winsim/security.h>
#include <winsim/testing/hostile_files.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "fs/AtomicFileWriter.h"
#include "security/AdministratorsOnly.h"

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kSharedFolder[] = L"C:\\ProgramData\\Shared";
constexpr wchar_t kTarget[] = L"C:\\ProgramData\\Shared\\app-config.json";
constexpr wchar_t kDigits[] = L"0123456789abcdef";

// Whether the file has a protected list of its own, and the list's first entry's SID.
struct OwnList {
  bool isProtected = false;
  std::wstring firstSid;
  bool operator==(const OwnList&) const = default;
};

void PrintTo(const OwnList& list, std::ostream* out) {
  *out << (list.isProtected ? "protected, first " : "inherited, first ") << winsim::ToUtf8(list.firstSid);
}

OwnList ListOf(const std::wstring& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS)
    return {};
  OwnList list;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  list.isProtected = control & SE_DACL_PROTECTED;
  LPVOID ace = nullptr;
  LPWSTR sid = nullptr;
  if (dacl && dacl->AceCount > 0 && GetAce(dacl, 0, &ace) &&
      ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &sid)) {
    list.firstSid = sid;
    LocalFree(sid);
  }
  LocalFree(descriptor);
  return list;
}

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
  EXPECT_EQ(ListOf(kTarget), (OwnList{true, L"S-1-3-4"}));
}

// A user who swaps the target's folder for a junction once the writer has
// opened it sends neither the file nor its list elsewhere: both land in the
// folder that was opened, and the file of the target's name where the
// junction leads keeps its own list.
TEST_F(AtomicFileWriterTest, ListsReachTheWrittenFileWhenTheFolderIsSwapped) {
  const std::wstring victim = L"C:\\ProgramData\\Victim\\app-config.json";
  const fs::path opened = Host(kSharedFolder).string() + ".moved";
  WriteFile(victim, "victim");
  const struct {
    FSUtilBase::FileAccess access;
    OwnList list;
  } rows[] = {{FSUtilBase::FileAccess::OwnerOnly, {true, L"S-1-3-4"}},
              {FSUtilBase::FileAccess::AdministratorsOnly, {true, L"S-1-5-18"}},
              {FSUtilBase::FileAccess::SharedByEveryone, {true, L"S-1-1-0"}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.access));
    SetSetting("/traps/swapForLink",
               R"([{"folder":"C:\\ProgramData\\Shared","target":"C:\\ProgramData\\Victim"}])");
    EXPECT_NO_THROW(FSUtilBase::WriteFileAtomic(kTarget, "new", row.access));
    EXPECT_EQ(winsim::hostfile::Read(opened / "app-config.json"), "new");
    EXPECT_EQ(ListOf(winsim::Machine::Current().WindowsPath(opened / "app-config.json")), row.list);
    EXPECT_EQ(winsim::hostfile::Read(Host(victim)), "victim");
    EXPECT_FALSE(ListOf(victim).isProtected);
    // The folder back in its place for the next row.
    fs::remove(Host(kSharedFolder));
    fs::rename(opened, Host(kSharedFolder));
  }
}

// A file written anew is its owner's alone; rewritten, it keeps the list it has.
TEST_F(AtomicFileWriterTest, ARewrittenFileKeepsTheListOfTheFileItReplaces) {
  FSUtilBase::WriteFileAtomic(kTarget, "new", FSUtilBase::FileAccess::AsReplacedElseOwnerOnly);
  EXPECT_EQ(ListOf(kTarget), (OwnList{true, L"S-1-3-4"}));
  FSUtilBase::WriteFileAtomic(kTarget, "shared", FSUtilBase::FileAccess::SharedByEveryone);
  FSUtilBase::WriteFileAtomic(kTarget, "rewritten", FSUtilBase::FileAccess::AsReplacedElseOwnerOnly);
  EXPECT_EQ(Target(), "rewritten");
  EXPECT_EQ(ListOf(kTarget), (OwnList{true, L"S-1-1-0"}));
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
