// The installer copy in the product's data folder, which the uninstall entry,
// the scheduled update task, the temporary-folder clean-up and the elevated
// COM class start. The running installer replaces it and registers it as the
// installer's COM server.
#pragma once

#include <stdexcept>
#include <string>

class installer_signature_error : public std::runtime_error {
 public:
  explicit installer_signature_error(const std::string& message) : std::runtime_error(message) {}
};

namespace TrelisInstaller {

// Makes the running installer the installed copy when its signature is
// accepted, and registers the copy. The new copy is written beside the old
// one and renamed over it, so a failed copy keeps the old one. With `retry`,
// a copy that fails for a system error is tried three more times. Returns the
// copy's path, also after failures (empty when the data folder is unknown);
// failures are logged, reported to analytics and kept in the run options'
// property of the main module.
std::wstring CopyRegApplication(bool retry);

// Run by the installed copy itself: registers it as the installer's COM
// server when that registration is missing (a run ended between the
// unregistration and the registration of a replaced copy).
void RegisterInstalledCopyWhenMissing();

// Whether a process of the installed copy other than this one runs.
bool IsInstalledInstallerRunning();

// Terminates every running installer copy of the data folder.
void TerminateInstalledInstaller();

}  // namespace TrelisInstaller
