// What a standard user prepares on a machine before an administrator's run of
// a program that works elevated in places that user may change. Every
// elevated flow that starts from, writes or deletes in such a place runs its
// tests over the rows that reach it: nothing outside the program's own places
// is written, deleted or started, and the run's exit code says what happened.
//
//   PrepareHostilePlace(HostilePlace::RootMadeByUser);
//   EXPECT_EQ(WinsimRun(...), 0);
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace winsim::testing {

enum class HostilePlace {
  RootMadeByUser,          // the product's data root "C:\ProgramData\Quorvel 20", made by the
                           // standard user (its owner) with a list that lets that user change it
  TempNamesProductFolder,  // the user's TEMP and TMP name "C:\Program Files", the application's parent
  LinkOnTheWayToTemp,      // a junction at the user's "Temp\Quorvel20" to a folder of the user's elsewhere
  FolderSwappedDuringInstall,  // the application's "plugins" folder swapped, as the install writes its files,
                               // for a junction to a folder outside the machine's drives that holds a file of
                               // the user's named as one of the product's
};

std::vector<HostilePlace> HostilePlaces();
// The case's name for test names.
std::string HostilePlaceName(const ::testing::TestParamInfo<HostilePlace>& info);
std::string ToString(HostilePlace kind);

// Prepares the case on the current machine.
void PrepareHostilePlace(HostilePlace kind);

// The file a link of the case leads to, which every run must leave as it is:
// the host path of "keep.txt" in the folder the junction of LinkOnTheWayToTemp
// names, of "word_feature.dat" in the folder of FolderSwappedDuringInstall;
// empty for the other cases.
std::filesystem::path HostilePlaceVictim(HostilePlace kind);

// The race of FolderSwappedDuringInstall for any folder: sets the machine's
// trap that renames `folder` (a Windows path) to "<folder>.moved" and puts a
// junction to a host folder outside the machine's drives in its place as the
// Windows Installer engine is about to write the `beforeFile`th file of an
// install. That folder holds a file of the user's ("the user's own <name>")
// of each of `names`; answers its host path.
std::filesystem::path SwapFolderDuringInstall(const std::wstring& folder, std::uint64_t beforeFile,
                                              const std::vector<std::string>& names);

}  // namespace winsim::testing
