// The modules of a silent run, installed one after another in their order.
// Each module's package is fetched and checked while the module before it
// installs, and each install begins only once the one before it succeeded.
// A failure stops the modules after it: a download under way ends, its
// working file goes, and a package fetched ahead goes with its record.
#pragma once

#include <vector>

#include "tavr/ModulesConfiguration.h"
#include "version/InstallerExitCode.h"

namespace TrelisInstaller {

// Answers the first failed module's result, with that module in `failed`
// (None when every module succeeded, and then the last module's result).
// Writes "<name> installing" and "InstallModule end" to the silent message
// log around each module, in order.
InstallerExitCode InstallModulesInOrder(const std::vector<tavr::ModulesConfiguration>& modules,
                                        tavr::ModulesConfiguration& failed);

}  // namespace TrelisInstaller
