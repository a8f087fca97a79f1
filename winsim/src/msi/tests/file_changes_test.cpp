#include "../file_changes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <winsim/host_file.h>
#include <winsim/testing/machine_test.h>

namespace fs = std::filesystem;

namespace {

class FileChangesTest : public winsim::testing::MachineTest {};

// A folder moved whole by one removal and made again is not the one moved: a later removal of the same run
// moves the new one whole too. Files of the folder and of the folder above it alternate, and what is not
// removed stays.
TEST_F(FileChangesTest, ALaterRemovalMovesAFolderMadeAgainWhole) {
  const fs::path app = Host(L"C:\\App");
  const fs::path data = app / "Data";
  WriteFile(L"C:\\App\\keep.txt", "keep");
  WriteFile(L"C:\\App\\gone.txt", "gone");
  WriteFile(L"C:\\App\\Data\\old.txt", "old");
  WriteFile(L"C:\\App\\Data\\older.txt", "older");
  winsim::msi::FileChanges changes(Host(L"C:\\Config.Msi\\run"), [](const fs::path&) {});
  changes.RemovalsAhead({data / "old.txt", app / "gone.txt", data / "older.txt"}, {data, app}, Host(L"C:\\"));
  for (const fs::path& file : {data / "old.txt", app / "gone.txt", data / "older.txt"})
    EXPECT_TRUE(changes.Remove(file)) << file;
  changes.RemoveEmptyFolders(data, Host(L"C:\\"));
  EXPECT_FALSE(fs::exists(data));
  EXPECT_FALSE(fs::exists(app / "gone.txt"));

  WriteFile(L"C:\\App\\Data\\new.txt", "new");
  changes.RemovalsAhead({data / "new.txt"}, {data}, Host(L"C:\\"));
  EXPECT_TRUE(changes.Remove(data / "new.txt"));
  changes.RemoveEmptyFolders(data, Host(L"C:\\"));
  EXPECT_FALSE(fs::exists(data));
  EXPECT_EQ(winsim::hostfile::Read(app / "keep.txt"), "keep");

  changes.Undo([] {});
  EXPECT_EQ(winsim::hostfile::Read(data / "new.txt"), "new");
  EXPECT_EQ(winsim::hostfile::Read(app / "gone.txt"), "gone");
}

}  // namespace
