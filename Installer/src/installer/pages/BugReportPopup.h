// The bug report page as a modal dialog after a crash.
#pragma once

namespace TrelisInstaller {

// Shows "ui/critical-error-popup.htm" on the calling thread with the view
// context of the popups' host and returns when it has closed, the report sent
// or declined and the dump cleaned up: true. The main window is not dimmed.
// False, with the dump left for another offer of the report, when there is
// no host or the page could not be shown.
bool ShowBugReportPopup();

}  // namespace TrelisInstaller
