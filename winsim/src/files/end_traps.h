// A program ended part way, as a task manager or a lost power ends it:
// machine.json "/traps/endAtFolder" [{"folder": "<Windows path>",
// "program": "<image file name>"}, ...]. The first time that program opens
// such a folder, lists it or reads its attributes, the trap is taken off the
// machine and the process is killed at once (SIGKILL: nothing of it runs
// on, nothing is flushed), so a test sees what the next run makes of a
// step left half done.
#pragma once

#include <string_view>

namespace winsim::files::detail {

// Springs the trap set on `windowsPath` for this program, if any. The caller
// holds no MachineLock.
void SpringEndTrap(std::wstring_view windowsPath);

}  // namespace winsim::files::detail
