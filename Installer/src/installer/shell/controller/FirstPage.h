// The checks and the windowless step that the first page of a run may take.
#pragma once

namespace TrelisInstaller {

// Whether the executable's signature verifies (checked once per process);
// when it does not: the analytics error, then the error popup and
// "interrupted.htm", or in a quiet removal or a start by COM the log line and
// the run's end with 1.
bool IsSignatureValid();
// The download step of a self-update without a page; the main frame closes.
// A step that did not start the new installer leaves its code as the run's
// exit code: 17 for a failure, 18 when another update holds the lock.
void UpdateInstallerWithoutUI();

}  // namespace TrelisInstaller
