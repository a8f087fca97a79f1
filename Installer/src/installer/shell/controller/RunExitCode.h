// The exit code of a run whose user interface came up. The COM module's
// result is that code, unless a step that nobody watches failed in the run
// and recorded its own code here: a windowless run has no other way to tell
// its starter. Any thread.
#pragma once

#include <optional>

#include "version/InstallerExitCode.h"

namespace TrelisInstaller {

// The code the run ends with; a later call replaces an earlier one.
void SetRunExitCode(InstallerExitCode code);
// Empty while nothing was recorded.
std::optional<InstallerExitCode> GetRunExitCode();

}  // namespace TrelisInstaller
