// The steps of the self-update chain as the updater runs them. The updater
// keeps the update check and the download in progress; the steps, which reach
// the rest of the installer (analytics, the installed copy, the scheduled task,
// the downloader), live in their own library and are handed to the updater.
#pragma once

#include <string>

#include "version/InstallerExitCode.h"

namespace TrelisInstaller {

class UpdaterImpl;

class ISelfUpdateSteps {
 public:
  virtual InstallerExitCode Prepare(UpdaterImpl& updater, const std::wstring& args) = 0;
  virtual InstallerExitCode Download(UpdaterImpl& updater, const std::wstring& args) = 0;
  virtual InstallerExitCode Finish(const std::wstring& args) = 0;

 protected:
  ~ISelfUpdateSteps() = default;
};

}  // namespace TrelisInstaller
