// Where an earlier edition keeps its programs, data and shortcuts. A folder
// is returned with a final "\" (the all-users desktop without one); the empty
// string means no folder (the shell could not name it, or the edition has
// none). Nothing is created or tested.
#pragma once

#include <optional>
#include <string>

#include "removal/EditionTable.h"

namespace RemovalTool {

// The folder the shell names for `csidl`; nothing when it names none.
std::optional<std::wstring> ShellFolder(int csidl);

// The edition's folder in the Program Files folder the shell reports.
std::wstring ProgramFilesFolder(const EditionData& edition);
// On 64-bit Windows, the edition's folder in the native Program Files folder
// (%ProgramW6432%; without it the shell's folder without a final " (x86)").
std::wstring NativeProgramFilesFolder(const EditionData& edition);
// The manager module's folder (editions 2016 to 2018).
std::wstring ManagerFolder(const EditionData& edition);

std::wstring AppDataFolder(const EditionData& edition);
std::wstring CommonAppDataFolder(const EditionData& edition);
std::wstring CompanyAppDataFolder(const EditionData& edition);
// The statistics library in the machine-wide data folder; empty when that
// folder is unknown.
std::wstring StatisticsDllPath(const EditionData& edition);

std::wstring CommonProgramsFolder(const EditionData& edition);
std::wstring QuickLaunchFolder();
std::wstring CommonDesktopFolder();

}  // namespace RemovalTool
