// A kill a test sets up on the machine: machine.json "/traps/endAfterRegistryWrite"
// = {"program": "NAME.exe", "count": N} ends that program's process without
// warning (as a task manager or a power cut would) right after the Nth
// registry change it committed: a value or key written, changed or deleted,
// or a transaction of several. The trap is cleared as it springs, so a test
// runs N = 1, 2, ... in turn until the trap is left set (the program ended
// before its Nth change).
#pragma once

namespace winsim::registry {

// Counts a committed change of this process; ends the process when the
// machine's trap names its program and this count.
void SpringWriteTrap();

}  // namespace winsim::registry
