// A run's turn to change the product's installation: the machine's
// installation lock, waited for as long as the kind of run allows, and the
// refusal told where somebody watches.
#pragma once

#include <winsim/types.h>

class CommandLine;

namespace TrelisInstaller {

// Whether somebody watches the run: a start with pages, not the scheduled
// task's check, a silent or quiet run, a start by COM, a self-update's step
// without a window or the application's background update. A run nobody
// watches shows nothing and waits for no answer.
bool IsWatchedRun(const CommandLine& commandLine);

// Waits for the installation lock (a watched run briefly, any other run as
// long as an installation may take). True once this process holds it; false
// when another run kept it: the refusal is logged, and in a watched run shown
// in the error popup (before any main window), which the user closes.
bool WaitForInstallationTurn(HINSTANCE instance, const CommandLine& commandLine);

// The refusal of a watched run that another run of the installer holds:
// logged and shown in the error popup before any main window.
void TellAnotherInstallationRuns(HINSTANCE instance);

}  // namespace TrelisInstaller
