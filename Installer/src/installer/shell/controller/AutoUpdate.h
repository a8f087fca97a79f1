// The controller's automatic update of the installed modules: one updater
// per process working in the notification area, restarted after the
// close-applications page or from the balloon. Below the other requests,
// above the pages.
#pragma once

#include <functional>

#include "controller/ControllerState.h"
#include "controller/DetectionThread.h"
#include "controller/PageSwitcher.h"

namespace TrelisInstaller {

class AutoUpdateControl {
 public:
  // `isUiUp` tells the updater's workers whether the controller's interface
  // is still up; they reach nothing of it once it is going.
  AutoUpdateControl(ControllerState& state, PageSwitcher& pages, AppDetectionThread& detection,
                    std::function<bool()> isUiUp);

  // The out-of-date modules updated in the background by the process's one
  // auto-updater; a later call shows its balloon again.
  void AutoUpdate(unsigned mode);
  // The auto-updater's next run (`background`: Main may wait for the
  // close-applications page again), back in the tray.
  void ContinueInBackground(bool background);
  // The auto-update waits for the applications that hold the product's
  // files: the close-applications page in the main window (GUI thread).
  void ShowCloseApplicationsPage();

 private:
  ControllerState& state_;
  PageSwitcher& pages_;
  AppDetectionThread& detection_;
  std::function<bool()> isUiUp_;
};

}  // namespace TrelisInstaller
