#include "../file_changes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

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
  winsim::msi::InstallFolders opened;
  winsim::msi::FileChanges changes(
      Host(L"C:\\Config.Msi\\run"), [](const fs::path&) {}, opened);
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

// Folders of a removal that hold no file of it go too when they hold nothing else: an empty one moved whole
// by the walk up from it, an empty one inside a folder that went with the first removed file. Every folder is
// walked up from, what is not removed stays, and the undo brings the folders back.
TEST_F(FileChangesTest, TheEmptyFoldersOfARemovalGoWithItAndComeBackOnUndo) {
  const fs::path app = Host(L"C:\\App");
  WriteFile(L"C:\\App\\keep.txt", "keep");
  WriteFile(L"C:\\App\\Data\\a.txt", "a");
  fs::create_directories(app / "Data" / "Logs");
  fs::create_directories(app / "Cache");
  const std::vector<fs::path> folders = {app / "Data", app / "Data" / "Logs", app / "Cache"};
  winsim::msi::InstallFolders opened;
  winsim::msi::FileChanges changes(
      Host(L"C:\\Config.Msi\\run"), [](const fs::path&) {}, opened);
  changes.RemovalsAhead({app / "Data" / "a.txt"}, folders, Host(L"C:\\"));
  EXPECT_TRUE(changes.Remove(app / "Data" / "a.txt"));
  for (const fs::path& folder : folders) changes.RemoveEmptyFolders(folder, Host(L"C:\\"));
  for (const fs::path& folder : folders) EXPECT_FALSE(fs::exists(folder)) << folder;
  EXPECT_EQ(winsim::hostfile::Read(app / "keep.txt"), "keep");

  changes.Undo([] {});
  EXPECT_EQ(winsim::hostfile::Read(app / "Data" / "a.txt"), "a");
  for (const fs::path& folder : folders) EXPECT_TRUE(fs::is_directory(folder)) << folder;
}

// A run killed while it wrote an added file leaves its writer's temporary beside it: the next run's undo
// takes the temporaries of the files it added and leaves any other file, a name of the same shape that is not
// a temporary, and a temporary that a live writer still holds.
TEST_F(FileChangesTest, AKilledRunsUndoTakesTheTemporariesOfItsAddedFiles) {
  const fs::path folder = Host(L"C:\\Windows\\Installer");
  const fs::path added = folder / "a.msi.tables";
  fs::create_directories(folder);
  const fs::path backups = Host(L"C:\\Config.Msi\\run");
  // Left open as a killed run leaves it.
  winsim::msi::InstallFolders opened;
  winsim::msi::FileChanges changes(
      backups, [](const fs::path&) {}, opened);
  changes.Added(added);
  const std::vector<std::string> debris = {"a.msi.tables.tmp.0123456789abcdef",
                                           "a.msi.tables.tmp.fedcba9876543210"};
  const std::vector<std::string> kept = {"b.msi.tables.tmp.0123456789abcdef",
                                         "a.msi.tables.tmp.0123456789ABCDEF", "a.msi.tables.tmp.0123",
                                         "a.msi.tables.bak", "a.msi"};
  std::ofstream(added) << "tables";
  for (const auto& name : debris) std::ofstream(folder / name) << "part";
  for (const auto& name : kept) std::ofstream(folder / name) << "other";
  const fs::path held = folder / "a.msi.tables.tmp.00000000000000aa";
  std::ofstream(held) << "writing";
  const int fd = ::open(held.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  winsim::msi::UndoJournal(backups);
  ::close(fd);

  EXPECT_FALSE(fs::exists(added));
  for (const auto& name : debris) EXPECT_FALSE(fs::exists(folder / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_TRUE(fs::exists(held));
}

}  // namespace
