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

#include <filesystem>
#include <string>
#include <vector>

namespace winsim::testing {

enum class HostilePlace {
  RootMadeByUser,          // the product's data root "C:\ProgramData\Quorvel 20", made by the
                           // standard user (its owner) with a list that lets that user change it
  TempNamesProductFolder,  // the user's TEMP and TMP name "C:\Program Files", the application's parent
  LinkOnTheWayToTemp,      // a junction at the user's "Temp\Quorvel20" to a folder of the user's elsewhere
};

std::vector<HostilePlace> HostilePlaces();
// The case's name for test names.
std::string HostilePlaceName(const ::testing::TestParamInfo<HostilePlace>& info);
std::string ToString(HostilePlace kind);

// Prepares the case on the current machine.
void PrepareHostilePlace(HostilePlace kind);

// The file a link of the case leads to, which every run must leave as it is:
// the host path of "keep.txt" in the folder the junction of LinkOnTheWayToTemp
// names; empty for the other cases.
std::filesystem::path HostilePlaceVictim(HostilePlace kind);

}  // namespace winsim::testing
