// The temporary copy's run of the self-update's download step, with or
// without its window. Either way the run ends when the step does: the main
// frame is closed whatever the step's outcome.
#pragma once

namespace TrelisInstaller {

class IMainFarme;
class IUpdater;

// How a failure of the step reaches the user besides the log and analytics.
enum class DownloadFailureNotice { None, Popup };

// Saves the origin download parameters, then runs the download step of
// `updater` with the arguments of this process (on success it has started
// the new installer itself). A failure is logged and recorded as installer
// error 17: an UpdateError with its description (and its message, as text,
// in the common error popup when asked and the main frame is not closing),
// anything else as "Update installer error.". Settles the run's outcome: 0
// when the new installer started, 18 when another update holds the lock, 9
// when no newer installer is offered, else 17. Closes `frame`, the run's main
// frame (none: nothing to close), last. Never throws.
void RunInstallerDownload(IUpdater& updater, DownloadFailureNotice notice, IMainFarme* frame);

}  // namespace TrelisInstaller
