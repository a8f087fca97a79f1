// The entry into the silent installation ("/quiet").
#pragma once

namespace TrelisInstaller {

// Answers the process's exit code; never throws.
int RunSilentInstall();

}  // namespace TrelisInstaller
