#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/host_file.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "fs/FolderHandle.h"
#include "fs/FolderTreeRemoval.h"
#include "fs/ForcedRemoval.h"
#include "log/Log.h"
#include "log/testing/LogCapture.h"

namespace {

using namespace std::chrono_literals;
using Pending = std::vector<std::pair<std::wstring, std::wstring>>;
// Paths and the Windows errors of their failed deletions.
using Undeleted = std::vector<std::pair<std::wstring, DWORD>>;

constexpr FSUtilBase::ForcedRemoval::Timing kQuick{1ms, 1ms, 3};

class ForcedRemovalTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    Log::GetLogger() = std::make_shared<Log::Logger>(LogCapture::kFolder, Log::Level::Info, 20u << 20, 50);
  }
  void TearDown() override {
    Log::GetLogger().reset();
    MachineTest::TearDown();
  }

  bool Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

  // The log lines that hold `text`.
  std::vector<std::string> LogLines(const std::string& text) {
    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::directory_iterator(Host(LogCapture::kFolder))) {
      const std::string content = winsim::hostfile::Read(entry.path()).value_or("");
      size_t start = 0;
      while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        const std::string line = content.substr(start, end - start);
        if (line.find(text) != std::string::npos) lines.push_back(line);
        start = end + 1;
      }
    }
    return lines;
  }

  // Deletes the tree at `path` through the handles of its folders and hands
  // what resists to `forced`, as the product's removals do; answers what
  // resisted.
  Undeleted RemoveTree(const std::wstring& path, FSUtilBase::ForcedRemoval& forced) {
    Undeleted undeleted;
    const auto parent = std::make_shared<const FSUtilBase::FolderHandle>(
        FSUtilBase::FolderHandle::Open(winsim::winpath::Parent(path)));
    FSUtilBase::DeleteTreeThrough(parent, winsim::winpath::FileName(path), path, false,
                                  [&](const FSUtilBase::UndeletedEntry& entry) {
                                    undeleted.emplace_back(entry.path, entry.error);
                                    if (!entry.folder) return;
                                    if (entry.isFolder)
                                      forced.AddFolder(entry.folder, entry.name, entry.path);
                                    else
                                      forced.AddFile(entry.folder, entry.name, entry.path);
                                  });
    return undeleted;
  }

  void Reboot() { ASSERT_EQ(std::system((std::string(WINSIM_TOOL) + " reboot").c_str()), 0); }
};

TEST_F(ForcedRemovalTest, ADeletableTreeGoesWithoutWarnings) {
  WriteFile(L"C:\\tree\\a.txt", "a");
  WriteFile(L"C:\\tree\\sub\\deeper\\b.txt", "b");
  WriteFile(L"C:\\tree\\sub\\c.txt", "c");
  ASSERT_TRUE(CreateDirectoryW(L"C:\\tree\\empty", nullptr));
  ASSERT_TRUE(SetFileAttributesW(L"C:\\tree\\a.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  FSUtilBase::ForcedRemoval forced(kQuick);
  EXPECT_EQ(RemoveTree(L"C:\\tree", forced), Undeleted{});
  EXPECT_FALSE(Exists(L"C:\\tree"));
  EXPECT_TRUE(LogLines("[W]").empty());
  EXPECT_TRUE(winsim::files::PendingRenames().empty());
}

TEST_F(ForcedRemovalTest, WhatResistsIsRetriedThenLeftForTheRestartAndLinksAreNotEntered) {
  WriteFile(L"C:\\keep\\precious.txt", "precious");
  WriteFile(L"C:\\tree\\ro.txt", "read-only");
  WriteFile(L"C:\\tree\\held\\open.txt", "open");
  WriteFile(L"C:\\tree\\plain.txt", "plain");
  ASSERT_TRUE(SetFileAttributesW(L"C:\\tree\\ro.txt", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(winsim::files::CreateJunction(L"C:\\tree\\junction", L"C:\\keep"));
  const HANDLE held = CreateFileW(L"C:\\tree\\held\\open.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  {
    FSUtilBase::ForcedRemoval forced(kQuick);
    EXPECT_EQ(RemoveTree(L"C:\\tree", forced),
              (Undeleted{{L"C:\\tree\\ro.txt", ERROR_ACCESS_DENIED},
                         {L"C:\\tree\\held\\open.txt", ERROR_SHARING_VIOLATION},
                         {L"C:\\tree\\held", ERROR_DIR_NOT_EMPTY},
                         {L"C:\\tree", ERROR_DIR_NOT_EMPTY}}));
    EXPECT_FALSE(Exists(L"C:\\tree\\plain.txt"));
    EXPECT_FALSE(Exists(L"C:\\tree\\junction"));
    EXPECT_EQ(winsim::hostfile::Read(Host(L"C:\\keep\\precious.txt")), "precious");
    forced.WaitUntilIdle();
  }
  EXPECT_FALSE(Exists(L"C:\\tree\\ro.txt"));  // removed by a retry
  EXPECT_TRUE(Exists(L"C:\\tree\\held\\open.txt"));

  // The held file and the folders above it wait for the restart, the file first.
  EXPECT_EQ(winsim::files::PendingRenames(), (Pending{{L"\\??\\C:\\tree\\held\\open.txt", L""},
                                                      {L"\\??\\C:\\tree\\held", L""},
                                                      {L"\\??\\C:\\tree", L""}}));
  CloseHandle(held);
  Reboot();
  EXPECT_FALSE(Exists(L"C:\\tree"));
  EXPECT_EQ(winsim::hostfile::Read(Host(L"C:\\keep\\precious.txt")), "precious");
}

TEST_F(ForcedRemovalTest, AFolderThatIsItselfALinkIsRemovedAsALink) {
  WriteFile(L"C:\\keep\\precious.txt", "precious");
  ASSERT_TRUE(winsim::files::CreateJunction(L"C:\\data", L"C:\\keep"));
  FSUtilBase::ForcedRemoval forced(kQuick);
  EXPECT_EQ(RemoveTree(L"C:\\data", forced), Undeleted{});
  EXPECT_FALSE(Exists(L"C:\\data"));
  EXPECT_EQ(winsim::hostfile::Read(Host(L"C:\\keep\\precious.txt")), "precious");
}

// A user swaps a folder of the tree for a link to another folder the moment
// the removal first opens it. The removal and the last try of the forced
// removal go on in the folder that was opened, now at the user's name; the
// files of the same names behind the link stay, and only the link keeps the
// tree for the restart.
TEST_F(ForcedRemovalTest, AFolderSwappedForALinkMidwayIsStillTheOneRemoved) {
  WriteFile(L"C:\\tree\\sub\\a.txt", "own");
  WriteFile(L"C:\\tree\\sub\\open.txt", "own");
  WriteFile(L"C:\\keep\\a.txt", "precious");
  WriteFile(L"C:\\keep\\open.txt", "precious");
  const HANDLE held = CreateFileW(L"C:\\tree\\sub\\open.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  SetSetting("/traps/swapForLink", R"([{"folder": "C:\\tree\\sub", "target": "C:\\keep"}])");
  {
    FSUtilBase::ForcedRemoval forced({1h, 1h, 3});
    RemoveTree(L"C:\\tree", forced);
    ASSERT_TRUE(Exists(L"C:\\tree\\sub.moved")) << "swapped";
    EXPECT_FALSE(Exists(L"C:\\tree\\sub.moved\\a.txt"));
    CloseHandle(held);
  }
  EXPECT_FALSE(Exists(L"C:\\tree\\sub.moved\\open.txt"));
  EXPECT_EQ(winsim::hostfile::Read(Host(L"C:\\keep\\a.txt")), "precious");
  EXPECT_EQ(winsim::hostfile::Read(Host(L"C:\\keep\\open.txt")), "precious");
  EXPECT_EQ(winsim::files::PendingRenames(), (Pending{{L"\\??\\C:\\tree", L""}}));
}

TEST_F(ForcedRemovalTest, AFileReleasedDuringTheRetriesIsRemovedWithItsFolders) {
  WriteFile(L"C:\\tree\\sub\\open.txt", "open");
  const HANDLE held =
      CreateFileW(L"C:\\tree\\sub\\open.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  FSUtilBase::ForcedRemoval forced({50ms, 10ms, 1000});
  RemoveTree(L"C:\\tree", forced);
  EXPECT_TRUE(Exists(L"C:\\tree\\sub\\open.txt"));
  CloseHandle(held);
  forced.WaitUntilIdle();
  EXPECT_FALSE(Exists(L"C:\\tree"));
  EXPECT_TRUE(winsim::files::PendingRenames().empty());
}

TEST_F(ForcedRemovalTest, TargetsStillQueuedAtTheEndAreLeftForTheRestart) {
  WriteFile(L"C:\\tree\\open.txt", "open");
  const HANDLE held = CreateFileW(L"C:\\tree\\open.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  {
    FSUtilBase::ForcedRemoval forced({1h, 1h, 3});
    RemoveTree(L"C:\\tree", forced);
  }
  EXPECT_EQ(winsim::files::PendingRenames(),
            (Pending{{L"\\??\\C:\\tree\\open.txt", L""}, {L"\\??\\C:\\tree", L""}}));
  CloseHandle(held);
}

TEST_F(ForcedRemovalTest, TheProcessWideRemovalHandsItsQueueOverWhenTheProcessEnds) {
  WriteFile(L"C:\\tree\\open.txt", "open");
  ASSERT_EQ(std::system(EXIT_CHILD), 0);
  EXPECT_EQ(winsim::files::PendingRenames(),
            (Pending{{L"\\??\\C:\\tree\\open.txt", L""}, {L"\\??\\C:\\tree", L""}}));
}

TEST_F(ForcedRemovalTest, WithoutAdministratorRightsTheRestartRecordFailsAndIsLogged) {
  SetSetting("/isAdmin", "false");
  WriteFile(L"C:\\tree\\open.txt", "open");
  const HANDLE held = CreateFileW(L"C:\\tree\\open.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  {
    FSUtilBase::ForcedRemoval forced(kQuick);
    RemoveTree(L"C:\\tree", forced);
    forced.WaitUntilIdle();
  }
  EXPECT_EQ(LogLines("Failed to schedule the removal at restart of C:\\tree\\open.txt. Error:5 (").size(),
            1u);
  EXPECT_TRUE(winsim::files::PendingRenames().empty());
  CloseHandle(held);
}

TEST_F(ForcedRemovalTest, AMissingFolderIsReportedAndNothingWaitsForTheRestart) {
  FSUtilBase::ForcedRemoval forced(kQuick);
  EXPECT_EQ(RemoveTree(L"C:\\missing", forced), (Undeleted{{L"C:\\missing", ERROR_FILE_NOT_FOUND}}));
  forced.WaitUntilIdle();
  EXPECT_TRUE(winsim::files::PendingRenames().empty());
}

}  // namespace
