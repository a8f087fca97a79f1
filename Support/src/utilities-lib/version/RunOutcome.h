// The one outcome of a run, which becomes the process's exit code. Every flow
// settles what its work came to here, on any thread; the process reads it
// once, where it ends.
//
// The first failure settled stays: a later one, or a success, does not
// replace it. A cancel counts as such a failure, so a run the user stopped
// ends 420 even where stopping made its work fail. A success or "nothing to
// do" (ModuleUpToDate) is replaced by whatever a flow settles after it.
#pragma once

#include <optional>

#include "version/InstallerExitCode.h"

// Any thread.
void SettleRunOutcome(InstallerExitCode code);
// A user's TRY AGAIN: what the new attempt comes to is the run's outcome.
void ReopenRunOutcome();
// Nothing until a flow settled a code.
std::optional<InstallerExitCode> SettledRunOutcome();
// Where the process ends: settles what the entry itself returned and answers
// the run's exit code.
int EndRunOutcome(int returned);
