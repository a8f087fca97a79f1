// The checks and the windowless step that the first page of a run may take.
#pragma once

namespace TrelisInstaller {

// Whether the executable's signature verifies (checked once per process);
// when it does not: the analytics error, the error popup and "interrupted.htm".
bool IsSignatureValid();
// The download step of a self-update without a page; the main frame closes.
void UpdateInstallerWithoutUI();

}  // namespace TrelisInstaller
