// A kill a test sets up on the machine: machine.json "/traps/endInstallAfterStep"
// = N ends the process without warning (as a task manager or a power cut
// would) right after the Nth journalled change that the installs of the
// process made: when the change after it is about to be journalled, or an
// install is about to commit. The trap is cleared as it springs. A test runs
// N = 1, 2, ... in turn until the trap is left set (no install was ended),
// each kill followed by the next install call.
#pragma once

#include <cstdint>

namespace winsim::msi {

// Counts a change whose journal entry is on the disk.
void CountJournalledStep();
// The step the machine's trap is set on; 0 when none is.
std::uint64_t TrappedStep();
// Ends the process when `step` is the number of changes counted.
void EndAtStep(std::uint64_t step);
// Ends the process when the trap is set on the number of changes counted.
void EndAtTrappedStep();

}  // namespace winsim::msi
