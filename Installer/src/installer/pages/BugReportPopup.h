// The bug report page as a modal dialog after a crash.
#pragma once

namespace TrelisInstaller {

// Shows "ui/critical-error-popup.htm" on the calling thread with the view
// context of the popups' host and returns when it has closed, the report sent
// or declined and the dump cleaned up. The main window is not dimmed.
// Nothing is shown while there is no host.
void ShowBugReportPopup();

}  // namespace TrelisInstaller
