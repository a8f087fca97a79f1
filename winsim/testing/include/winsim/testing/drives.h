// Drive set-ups for tests of what a program does on a nearly full drive.
#pragma once

#include <cstdint>

namespace winsim::testing {

// Gives drive C: of the current machine (its folder "drive_c") the capacity
// that leaves `bytes` free beside what it holds now. Throws std::runtime_error
// when the drive's space cannot be read.
void LeaveFreeOnDriveC(std::uint64_t bytes);

}  // namespace winsim::testing
