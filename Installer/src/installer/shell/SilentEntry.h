// The entry into the silent installation ("/quiet").
#pragma once

namespace TrelisInstaller {

// Answers the process's exit code; never throws. Called once the run holds
// the installation lock.
int RunSilentInstall();
// The end of a silent installation that another run kept from the machine:
// logged, written into "/log" and reported to analytics; answers 18.
int RefuseSilentInstall();

}  // namespace TrelisInstaller
