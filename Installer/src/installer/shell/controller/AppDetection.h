// Whether applications hold the product's files or add-ins: the product's
// editor, its PDF-creation application, or a host program (Office, browsers)
// into which the installed main module integrates.
#pragma once

namespace TrelisInstaller {

bool AreBlockingAppsRunning();

}  // namespace TrelisInstaller
