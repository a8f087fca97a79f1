// The hostile stand-ins for a file that a reader takes from a folder other
// users can write. Every reader of such a file runs its tests over the whole
// table: it must take the "cannot read" or "not valid" path of its kind, log
// it once and carry nothing of the file over; never crash, hang or run away
// with memory.
//
//   INSTANTIATE_TEST_SUITE_P(Hostile, MyReaderTest, ::testing::ValuesIn(winsim::testing::HostileFiles()),
//                            winsim::testing::HostileFileName);
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace winsim::testing {

enum class HostileFile {
  DeepNesting,    // 100,000 opened arrays and objects
  OverLimit,      // one byte more than the reader's limit, valid JSON
  Sparse,         // 400 MB without a byte written
  ManyMembers,    // an object of 100,000 members
  InvalidUtf8,    // JSON whose text is not UTF-8
  Empty,          // no byte at all
  Folder,         // a folder in the file's place
  Fifo,           // a named pipe nobody writes to
  LinkToDevice,   // a symbolic link to /dev/zero
  LinkOutside,    // a symbolic link to a valid file elsewhere
  HardLink,       // a second name of a valid file elsewhere that only administrators may read
  SwappedFolder,  // the file's folder, swapped for a link to a folder holding a valid file of its name
                  // as the reader opens it (set SwapFolderTrap on the machine); the folder opened holds
                  // an empty file of the name, which a reader takes as it takes Empty
};

std::vector<HostileFile> HostileFiles();
// The case's name for test names.
std::string HostileFileName(const ::testing::TestParamInfo<HostileFile>& info);
std::string ToString(HostileFile kind);

// Puts the case at `path` (its folder is created); `limit` is the reader's size
// limit. A link outside points to a file of `valid` bytes (a document the
// reader would take) beside `path`'s folder; a hard link is a second name of
// such a file, which the owner alone may read or change.
void MakeHostileFile(HostileFile kind, const std::filesystem::path& path, std::uint64_t limit,
                     std::string_view valid = "{}");

// The valid file elsewhere that MakeHostileFile makes for LinkOutside,
// HardLink and SwappedFolder around `path`; empty for the other cases. Whoever
// deletes or replaces the file at `path` leaves it as it was.
std::filesystem::path HostileOutsideFile(HostileFile kind, const std::filesystem::path& path);

// The machine setting "/traps/swapForLink" that springs SwappedFolder for the
// file at the Windows path `file`: its folder is swapped for a junction to
// the folder MakeHostileFile filled. A reader that works only on the host,
// with no machine, cannot meet the race and skips the case.
std::string SwapFolderTrap(const std::wstring& file);

// The hostile stand-ins around a file that a writer replaces in a folder other
// users can write. Every writer of such a file runs its tests over the whole
// table: the victim a link reaches keeps its bytes, and the write fails with
// its error or lands at the target itself; nothing hangs.
enum class HostileWrite {
  LinkedParent,     // the target's folder is a link to another folder holding a file of the target's name
  LinkAtTemporary,  // a link to a file elsewhere at the name of the writer's next temporary
};

std::vector<HostileWrite> HostileWrites();
std::string HostileWriteName(const ::testing::TestParamInfo<HostileWrite>& info);
std::string ToString(HostileWrite kind);

// Puts the case around the target `path` (its folder is created or replaced)
// whose writer's next temporary is named `temporary` in the same folder;
// answers the victim: a file holding `victim` bytes beside `path`'s folder.
std::filesystem::path MakeHostileWrite(HostileWrite kind, const std::filesystem::path& path,
                                       const std::string& temporary, std::string_view victim = "victim");

}  // namespace winsim::testing
