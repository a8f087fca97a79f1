// The controller's requests: the user's install, and the modules or the
// update that the product's application asks for. They run in the
// notification area: the main window hidden, the tray icon added and the
// main frame's balloon shown. Above the auto-update and the pages.
#pragma once

#include <string>

#include "controller/AutoUpdate.h"
#include "controller/ControllerState.h"
#include "controller/DetectionThread.h"
#include "controller/PageSwitcher.h"

namespace TrelisInstaller {

class RunRequests {
 public:
  RunRequests(ControllerState& state, PageSwitcher& pages, AppDetectionThread& detection,
              AutoUpdateControl& autoUpdate);

  // The user asked to install: the earlier-edition page when the finder
  // found editions not yet chosen from, else DoInstall(true); decided on the
  // GUI thread after the current message.
  void GoInstall(const std::string& fromPage);
  // Starts the installation in the tray, after the close-applications page
  // when applications hold the installed product's files.
  void DoInstall(bool checkRunning);
  // A module (or a feature of the main module) the application asked for;
  // later requests join the running installation. A first request for a
  // feature that the installed product holds ends the run.
  void InstallModule(const std::wstring& name);
  // The same for UTF-8 names separated by commas or blanks.
  void InstallModules(const std::string& list);
  // The application asked to update the installed modules: the welcome page
  // offers it, unless an installation or update already runs. `mode` holds
  // the interface's update-mode bits.
  void Update(unsigned mode);
  // Makes the view of "popup-silent.htm" unless it exists, without showing it.
  void PrepareInstallView();
  // The auto-updater's failed flag, else whether a module of the
  // installation failed.
  bool HasFailedWork();
  // The installation's new attempt after a failure.
  void RetryInstall();

 private:
  ControllerState& state_;
  PageSwitcher& pages_;
  AppDetectionThread& detection_;
  AutoUpdateControl& autoUpdate_;
  // GUI thread only: the first request of each kind sets the run up.
  bool firstModuleRequest_ = true;
  bool firstModuleListRequest_ = true;
};

}  // namespace TrelisInstaller
