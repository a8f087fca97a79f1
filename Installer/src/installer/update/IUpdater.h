// The installer's self-updater: the update check, and the three steps through
// which a newer installer takes over (the running installer starts a temporary
// copy of itself, the copy downloads and starts the new installer, the new
// installer replaces the installed copy and starts it).
#pragma once

#include <string>

#include "version/InstallerExitCode.h"

namespace TrelisInstaller {

class IUpdater {
 public:
  // True when the update service offers an installer newer than this one and
  // its link can be reached. With `useSaved`, the reply saved by the previous
  // process of the update chain is used (and deleted) before the service is
  // asked. Never throws.
  virtual bool IsNewVersionAvailable(bool useSaved) = 0;
  // Cancels the download of the new installer when one runs; callable from any thread.
  virtual void CancelDownload() = 0;
  // Starts a temporary copy of this installer with "/update=start" and `args`.
  // 0, or 18 when another process runs a self-update; throws UpdateError.
  virtual InstallerExitCode UpdateInstaller_Prepare(std::wstring args) = 0;
  // Downloads, verifies and starts the new installer with "/update=finish".
  // 4, or 18 when another process runs a self-update; throws UpdateError.
  virtual InstallerExitCode UpdateInstaller_Downloading(std::wstring args) = 0;
  // Makes this installer the installed copy and starts that copy. 15, 17 when
  // the installed copy is not this installer, or 18; throws UpdateError.
  virtual InstallerExitCode UpdateInstaller_Installing(std::wstring args) = 0;

 protected:
  ~IUpdater() = default;
};

}  // namespace TrelisInstaller
