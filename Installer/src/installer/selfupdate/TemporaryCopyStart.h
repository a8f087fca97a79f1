// How the temporary copy of the installer ("/update=start") begins its run
// once the controller's main window exists: it takes the update lock, then
// downloads the new installer without a window, or shows its page
// "splash.htm", which does.
#pragma once

#include <functional>
#include <string>

class CommandLine;

namespace TrelisInstaller {

// "/installer-update" or "/quiet", or "/app-update" whose value, read as an
// unsigned decimal number (0 when empty, not a number or too large), asks
// for an automatic (1) or forced (2) update.
bool RunsWithoutWindow(const CommandLine& commandLine);

// When another process holds the update lock: the installer error "Update
// already is in progress" (18; installer mode "error" when the run has none
// yet) and the main window closed. Otherwise the windowless download, or
// `showPage` with "splash.htm".
void StartTemporaryCopyRun(const CommandLine& commandLine,
                           const std::function<void(const std::wstring& page)>& showPage);

}  // namespace TrelisInstaller
