#include "../folder_removal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <winsim/testing/machine_test.h>

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "kept";
}

// A backup folder several levels deep, with links into a folder beside it:
// the whole folder goes, and what its links point at stays.
TEST(FolderRemoval, RemovesEverythingBelowAndLeavesWhatLinksPointAt) {
  const winsim::testing::TempDir temp;
  const fs::path outside = temp.path() / "outside";
  const fs::path backup = temp.path() / "backup";
  Write(outside / "target.txt");
  Write(outside / "inner" / "deep.txt");
  Write(backup / "rbf1.rbf");
  Write(backup / "rbf2.rbf" / "1" / "2" / "file.dat");
  fs::create_directories(backup / "rbf2.rbf" / "empty");
  fs::create_directory_symlink(outside, backup / "folder-link");
  fs::create_directory_symlink(outside / "inner", backup / "rbf2.rbf" / "1" / "inner-link");
  fs::create_symlink(outside / "target.txt", backup / "file-link");
  fs::create_symlink(temp.path() / "nowhere", backup / "dangling");

  EXPECT_TRUE(winsim::msi::RemoveFolderTree(backup));

  EXPECT_FALSE(fs::exists(fs::symlink_status(backup)));
  EXPECT_TRUE(fs::is_regular_file(outside / "target.txt"));
  EXPECT_TRUE(fs::is_regular_file(outside / "inner" / "deep.txt"));
  // A folder that is not there has nothing left in it.
  EXPECT_TRUE(winsim::msi::RemoveFolderTree(backup));
}

std::ptrdiff_t OpenDescriptors() {
  return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
}

// Fills `folder` with `files` files and, while `levels` remain, `width` such folders.
void Fill(const fs::path& folder, int levels, int width, int files) {
  for (int file = 0; file < files; ++file) Write(folder / ("f" + std::to_string(file)));
  if (levels == 0) return;
  for (int sub = 0; sub < width; ++sub) Fill(folder / ("d" + std::to_string(sub)), levels - 1, width, files);
}

// The threads that share a large tree leave nothing of it, and close every
// folder they opened.
TEST(FolderRemoval, AWideAndDeepTreeGoesWholeAndEveryFolderItOpenedIsClosed) {
  const winsim::testing::TempDir temp;
  const fs::path backup = temp.path() / "backup";
  Fill(backup, 4, 5, 3);  // 781 folders, 2,343 files
  fs::create_directories(temp.path() / "outside");
  fs::create_directory_symlink(temp.path() / "outside", backup / "d1" / "d2" / "d3" / "link");
  const std::ptrdiff_t open = OpenDescriptors();

  EXPECT_TRUE(winsim::msi::RemoveFolderTree(backup));

  EXPECT_FALSE(fs::exists(fs::symlink_status(backup)));
  EXPECT_TRUE(fs::is_directory(temp.path() / "outside"));
  EXPECT_EQ(OpenDescriptors(), open);
}

}  // namespace
