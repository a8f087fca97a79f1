// Start-up of the process's log: the threshold and size limit from the
// machine's settings, and the first usable folder among the product's log
// folder (named by the caller), the current folder and the executable's folder;
// an elevated run takes the product's log folder alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "log/Logger.h"

namespace Log {

inline constexpr std::uint32_t kMaxLogFiles = 50;

// The threshold named by a registry text ("Trace" ... "Fatal", exact case);
// any other text gives Error.
Level::Enum LevelFromName(const std::wstring& name);
// 100 MiB at Debug, else 20 MiB.
std::uint32_t SizeLimitFor(Level::Enum level);

// "installer_log_level" under HKLM\Software\Quorvel 20 (the 64-bit view on
// 64-bit Windows), "Info" when it cannot be read.
Level::Enum ReadThreshold();

// The folders to try, in order: `productLogFolder`, the current folder, the
// executable's folder (those that are not empty); for an elevated process
// `productLogFolder` alone.
std::vector<std::wstring> LogFolderCandidates(const std::wstring& productLogFolder);

// Stores a logger on the first of `folders` where one can be built; false
// (and no log) when none can.
bool StartLogging(Level::Enum level, const std::vector<std::wstring>& folders);
// The start-up of the process's log: ReadThreshold on LogFolderCandidates.
// An elevated run left without a log says why in the event log.
bool StartLogging(const std::wstring& productLogFolder);

}  // namespace Log
