// The first page of a run, chosen by its start mode: the welcome page of an
// installation, the maintenance pages of an installed product, the window of
// a self-update step, or nothing (a request that goes on in the tray, a start
// by COM, a refusal). Above the requests it starts and the pages.
#pragma once

#include <boost/shared_ptr.hpp>

#include "controller/ControllerState.h"
#include "controller/DetectionThread.h"
#include "controller/PageSwitcher.h"
#include "controller/Requests.h"

namespace TrelisInstaller {

class IMainFarme;

class FirstPage {
 public:
  FirstPage(ControllerState& state, PageSwitcher& pages, AppDetectionThread& detection,
            RunRequests& requests);

  // Shows the run's first page by its start mode; true when a page of the
  // run was shown (then the cached packages are scanned).
  bool Show();

 private:
  // The removal without questions: the main window hidden, the removal page
  // made but not shown, its removal started.
  void StartQuietRemoval();
  // The configuration changed while the editor runs: its background helpers stop.
  void StopBackgroundAppsForChangedConfig();

  ControllerState& state_;
  PageSwitcher& pages_;
  AppDetectionThread& detection_;
  RunRequests& requests_;
};

// Whether the executable's signature verifies (checked once per process);
// when it does not: the analytics error, then the error popup and
// "interrupted.htm" through `pages`, or in a quiet removal or a start by COM
// the log line and the run's end with 1 (`frame` closes).
bool IsSignatureValid(const boost::shared_ptr<IMainFarme>& frame, PageSwitcher& pages);

}  // namespace TrelisInstaller
