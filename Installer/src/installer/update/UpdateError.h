// The failure of a self-update step: an English description for the log and
// analytics, the message shown to the user, and what the run that met it
// comes to.
#pragma once

#include <string>
#include <utility>

#include "version/InstallerExitCode.h"

namespace TrelisInstaller {

struct UpdateError {
  UpdateError(std::wstring description, std::wstring message,
              InstallerExitCode outcome = InstallerExitCode::UpdateInstallerFail)
      : description(std::move(description)), message(std::move(message)), outcome(outcome) {}

  std::wstring description;
  std::wstring message;
  // UpdateInstallerFail, or ModuleUpToDate when no newer installer is offered.
  InstallerExitCode outcome;
};

}  // namespace TrelisInstaller
