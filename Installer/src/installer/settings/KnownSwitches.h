// The switches the program reads, in one list, and the Warning that names
// each other switch a run was given.
#pragma once

#include <string>

#include "commandline/CommandLine.h"

namespace TrelisInstaller {

// `name` as CommandLine::GetSwitchNames gives it ("/quiet", "-embedding").
bool IsKnownSwitch(const std::wstring& name);
// One Warning line for each switch of `commandLine` that no part of the
// program reads; the run goes on as without it.
void WarnOfUnknownSwitches(const CommandLine& commandLine);

}  // namespace TrelisInstaller
