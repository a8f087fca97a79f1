// How the user is offered the bug report after a crash.
#pragma once

namespace TrelisInstaller {

// Whether the run is one nobody watches (a silent install or uninstall, an
// update check or an application update): such a run offers nothing, since
// an unanswered box would hold the run, and what it holds, for ever.
bool IsUnwatchedRun();

// Offers the report and returns once the user is done with it: the report
// sent or declined, and the dump cleaned up. The report page is used while
// the main window is up (ReportPage.h), else the message box.
void ShowCrashReportUI();

// The Yes/No message box; Yes sends the report "BugReportSimpleUI".
void ShowSimpleReportPrompt();

}  // namespace TrelisInstaller
