// Closing an earlier edition before its modules go: its programs that run
// from its own folders, and from no folder of an edition that stays, are
// terminated, its services stopped and the COM server of its PDF-creation
// service unregistered.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <winsim/types.h>

#include "removal/EditionTable.h"

namespace RemovalTool {

// Told of each terminated process: its id and image path.
using ProgramClosed = std::function<void(DWORD, const std::wstring&)>;

// The folders that the edition's programs run from: its Program Files
// folders, the checked install locations, its manager and data folders.
std::vector<std::wstring> EditionProgramFolders(const EditionData& edition,
                                                const std::vector<std::wstring>& installLocations);

// The folders that the programs of the `staying` editions run from (their
// install locations read from Windows Installer).
std::vector<std::wstring> StayingProgramFolders(const std::set<EditionId>& staying);

// Terminates the processes of that executable name (without regard to case)
// whose image path, read across bitness, lies in one of `folders` and in none
// of `kept`. A process whose path cannot be read is left running.
void CloseProgramsInFolders(const std::wstring& exeName, const std::vector<std::wstring>& folders,
                            const std::vector<std::wstring>& kept, const ProgramClosed& closed);

// A program in a folder that an edition staying shares (`kept`) may be that
// edition's: it is left running.
void StopProgramsAndServices(const EditionData& edition, const std::vector<std::wstring>& installLocations,
                             const std::vector<std::wstring>& kept, const ProgramClosed& closed);

}  // namespace RemovalTool
