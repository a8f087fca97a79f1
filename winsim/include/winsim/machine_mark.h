// The mark `winsim init` leaves in a machine folder: a small file that tells
// a tool which folders are machines. A folder that merely holds a file named
// machine.json is not one, and a tool that empties or rewrites a machine
// leaves such a folder alone.
#pragma once

#include <filesystem>

namespace winsim {

// The mark's file name in the machine folder.
inline constexpr char kMachineMarkName[] = "winsim-machine.txt";

// Writes the mark into the machine folder `root` (atomically).
void MarkMachineFolder(const std::filesystem::path& root);

}  // namespace winsim
