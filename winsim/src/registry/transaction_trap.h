// A kill a test sets up on the machine: machine.json "/traps/endAfterTransaction"
// = {"program": "NAME.exe", "count": N} ends that program's process without
// warning (as a task manager or a power cut would) right after the Nth
// registry transaction it committed: the Nth registration written whole. The
// trap is cleared as it springs, so a test runs N = 1, 2, ... in turn until
// the trap is left set (the program ended before its Nth commit).
#pragma once

namespace winsim::registry {

// Counts a committed transaction of this process; ends the process when the
// machine's trap names its program and this count.
void SpringTransactionTrap();

}  // namespace winsim::registry
