// A race a test sets up on the machine: machine.json "/traps/swapForLink"
// [{"folder": "<Windows path>", "target": "<Windows path>"}, ...]. The first
// time a program of the machine opens such a folder, lists it or reads its
// attributes, the folder is renamed to "<folder>.moved" and a junction to the
// target takes its name, as a user racing the program would do; what the
// program does next shows whether it still works in the folder it opened.
// An entry with "afterSignatureOf": "<Windows path of a file>" springs
// instead the first time the signature of that file is found valid
// (winsim::files::SignatureFoundValid): the race of a user who swaps the
// folder just after a program checked a file in it. An entry with
// "beforeInstalledFile": N springs instead as the Windows Installer engine is
// about to write the Nth file of an install (winsim::files::InstallerWritesFile):
// the race of a user who swaps a folder of the install while its files go in.
#pragma once

#include <string_view>

namespace winsim::files::detail {

// Springs the trap set on `windowsPath`, if any, while a folder stands there.
// The caller holds no MachineLock.
void SpringSwapTrap(std::wstring_view windowsPath);

}  // namespace winsim::files::detail
