// The installer's bug report page, offered by the crash handler while the
// controller's interface is up.
#pragma once

namespace TrelisInstaller {

// Registers the page with the crash handler (once, at start-up).
void RegisterCrashReportPage();

}  // namespace TrelisInstaller
