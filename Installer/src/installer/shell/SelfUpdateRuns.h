// The runs of the entry that reach the self-update: the scheduled task's
// check ("/check-updates"), the finishing step of a self-update
// ("/update=finish") and the check for a newer installer at a plain start.
#pragma once

#include <optional>

class CommandLine;

namespace TrelisInstaller {

// Hands over to a newer installer when the options allow it and one is
// offered; settles and answers the exit code (9 when there is nothing to
// do, 0 after the hand-over, 18 when another update runs, 17 on a failure).
int CheckAndUpdateInstaller();
// The new installer's step: settles and answers 15 once the installed copy
// runs, 17 or 18.
int FinishSelfUpdate();
// At a plain start: hands over to a newer installer when one is offered. The
// exit code when the run ends here (0 after the hand-over, 18 when another
// update runs, 17 when an interactive start failed); nothing when the run
// goes on. The silent installation and the quiet removal never hand over:
// they log the offer and go on. A
// run that modifies, removes or installs modules goes on when the check fails
// or another update runs.
std::optional<int> CheckForNewerInstallerAtStart(const CommandLine& commandLine);

}  // namespace TrelisInstaller
