// Closing an earlier edition before its modules go: its programs that run
// from its own folders are terminated, its services stopped and the COM
// server of its PDF-creation service unregistered.
#pragma once

#include <functional>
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

// Terminates the processes of that executable name (without regard to case)
// whose image path, read across bitness, lies in one of `folders`. A process
// whose path cannot be read is left running.
void CloseProgramsInFolders(const std::wstring& exeName, const std::vector<std::wstring>& folders,
                            const ProgramClosed& closed);

void StopProgramsAndServices(const EditionData& edition, const std::vector<std::wstring>& installLocations,
                             const ProgramClosed& closed);

}  // namespace RemovalTool
