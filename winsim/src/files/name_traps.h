// A race a test sets up on the machine: machine.json "/traps/linkAtNewName"
// [{"folder": "<Windows path>", "suffix": ".txt", "target": "<Windows path>"}, ...].
// The first time a program of the machine creates a new entry in such a folder
// whose name ends with the suffix, a link to the target takes that very name
// first, as a user who predicted the name would have left it. Each trap springs
// once per machine, whichever process gets there first; what the program does
// next shows whether it writes through the link.
#pragma once

#include <string_view>

namespace winsim::files::detail {

// Springs the trap set on the folder `folderWindowsPath` for the new entry `name`, if any.
// The caller holds no MachineLock.
void SpringNameTrap(std::wstring_view folderWindowsPath, std::wstring_view name);

}  // namespace winsim::files::detail
