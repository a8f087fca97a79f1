// The installation record under HKLM "Software\Quorvel 20\Installation":
// the folder the product is installed to (INSTALL_FOLDER) and, for each
// installed module, the package it was installed from (a value named after
// the module). Repair and modify work from it, so it is part of the
// product's registration.
#pragma once

namespace TrelisInstaller {

// Writes the values the record lacks for the installed modules, all in one
// transaction: the run's install folder, and each module's package as its
// installed product names it. True when nothing is missing afterwards; false,
// with an Error line, when the values cannot be written.
bool CompleteInstallationRecord();

}  // namespace TrelisInstaller
