#include <gtest/gtest.h>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/memory.h>
#include <winsim/security.h>
#include <winsim/testing/hostile_files.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/owners.h>

#include "Statistics/BackupFile.h"

namespace AnalyticsLib {
namespace {

class BackupFileTest : public winsim::testing::MachineTest {
 protected:
  const std::wstring path_ = BackupFilePath(L"C:\\ProgramData\\Quorvel 20\\Installation");
  std::filesystem::path Damaged() const { return Host(path_ + L".damaged"); }
};

TEST_F(BackupFileTest, PathInTheLogsFolder) {
  EXPECT_EQ(path_, L"C:\\ProgramData\\Quorvel 20\\Installation\\logs\\installation-log.json");
}

TEST_F(BackupFileTest, CompleteDocumentsOfEachKindOfFile) {
  const struct {
    const char* name;
    std::string text;
    const char* content;  // after loading into a null content
    bool setAside;
  } cases[] = {
      {"two documents", R"([{"setup":{"a":1}},{"setup":{"b":[1,2]}}])",
       R"([{"setup":{"a":1}},{"setup":{"b":[1,2]}}])", false},
      {"empty array", "  []  ", "[]", false},
      {"cut off in the second", R"([{"setup":{"a":1}},{"setup":{"b":[1,)", R"([{"setup":{"a":1}}])", true},
      {"cut off in the first", R"([{"setup":{"a")", "null", true},
      {"scalars and arrays count whole", R"([1,[2,3],"x",{"s":)", R"([1,[2,3],"x"])", true},
      {"an object", R"({"setup":{"a":1}})", "null", true},
      {"a number", "42", "null", true},
      {"not JSON", "garbage", "null", true},
      {"empty", "", "null", true},
      {"text after the array", R"([{"setup":{}}] x)", R"([{"setup":{}}])", true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(Damaged());
    WriteFile(path_, c.text);
    Json content;
    if (c.setAside) {
      EXPECT_THROW(LoadBackupFile(content, path_), std::runtime_error) << c.name;
    } else {
      EXPECT_NO_THROW(LoadBackupFile(content, path_)) << c.name;
    }
    EXPECT_EQ(content.dump(), c.content) << c.name;
    EXPECT_EQ(std::filesystem::exists(Host(path_)), !c.setAside) << c.name;
    EXPECT_EQ(std::filesystem::exists(Damaged()), c.setAside) << c.name;
  }
}

TEST_F(BackupFileTest, MissingFileLeavesTheContent) {
  Json content = Json::array({1});
  EXPECT_NO_THROW(LoadBackupFile(content, path_));
  EXPECT_EQ(content.dump(), "[1]");
}

TEST_F(BackupFileTest, LinksOversizedAndUserFilesAreNotRead) {
  WriteFile(L"C:\\Users\\User\\secret.json", R"([{"setup":{"secret":1}}])");
  CreateDirectoryW(L"C:\\ProgramData\\Quorvel 20", nullptr);
  CreateDirectoryW(L"C:\\ProgramData\\Quorvel 20\\Installation", nullptr);
  CreateDirectoryW(L"C:\\ProgramData\\Quorvel 20\\Installation\\logs", nullptr);
  ASSERT_TRUE(CreateSymbolicLinkW(path_.c_str(), L"C:\\Users\\User\\secret.json", 0));
  Json content;
  EXPECT_THROW(LoadBackupFile(content, path_), std::runtime_error);
  EXPECT_TRUE(content.is_null());
  // The link itself is set aside; its target stays.
  EXPECT_TRUE(std::filesystem::is_symlink(Damaged()));
  EXPECT_TRUE(std::filesystem::exists(Host(L"C:\\Users\\User\\secret.json")));

  WriteFile(path_, "[" + std::string(kMaxBackupFileSize, ' ') + "]");
  EXPECT_THROW(LoadBackupFile(content, path_), std::runtime_error);
  EXPECT_TRUE(content.is_null());
  EXPECT_FALSE(std::filesystem::exists(Host(path_)));

  // A valid backup that a standard user made is no document of the installer's.
  WriteFile(path_, R"([{"setup":{"planted":1}}])");
  ASSERT_EQ(winsim::testing::GiveToTheUser(path_), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_THROW(LoadBackupFile(content, path_), std::runtime_error);
  EXPECT_TRUE(content.is_null()) << content.dump();
  EXPECT_FALSE(std::filesystem::exists(Host(path_)));
}

// A long backup cut off in its middle gives its newest complete documents, in
// one pass however many there are.
TEST_F(BackupFileTest, OfADamagedFileTheNewestDocumentsAreKept) {
  std::string text = "[";
  for (int i = 0; i < 200'000; ++i) text += "{\"n\":" + std::to_string(i) + "},";
  WriteFile(path_, text + "{\"n\":");
  Json content;
  EXPECT_THROW(LoadBackupFile(content, path_), std::runtime_error);
  ASSERT_EQ(content.size(), kMaxKeptDocuments);
  EXPECT_EQ(content.front()["n"], 200'000 - kMaxKeptDocuments);
  EXPECT_EQ(content.back()["n"], 199'999);
}

class HostileBackupFile : public BackupFileTest,
                          public ::testing::WithParamInterface<winsim::testing::HostileFile> {};

// Whatever stands in the backup's place is set aside unread; nothing of it is sent.
TEST_P(HostileBackupFile, IsSetAsideAndNothingIsTaken) {
  winsim::testing::MakeHostileFile(GetParam(), Host(path_), kMaxBackupFileSize, R"([{"setup":{"a":1}}])");
  if (GetParam() == winsim::testing::HostileFile::SwappedFolder)
    SetSetting("/traps/swapForLink", winsim::testing::SwapFolderTrap(path_));
  Json content;
  EXPECT_THROW(LoadBackupFile(content, path_), std::runtime_error);
  EXPECT_TRUE(content.is_null()) << content.dump();
  if (GetParam() == winsim::testing::HostileFile::SwappedFolder) {
    // The folder is a junction by now: the file of the folder it leads to keeps its name.
    const std::filesystem::path logs = Host(path_).parent_path();
    const std::filesystem::path outside = logs.parent_path() / ("outside-" + logs.filename().string());
    EXPECT_EQ(winsim::hostfile::Read(outside / Host(path_).filename()), R"([{"setup":{"a":1}}])");
    return;
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Host(path_))));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(Damaged())));
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileBackupFile, ::testing::ValuesIn(winsim::testing::HostileFiles()),
                         winsim::testing::HostileFileName);

}  // namespace
}  // namespace AnalyticsLib
