// The requests a page hands to the controller's run: the installation, the
// detection of the applications that hold the product's files and the
// module auto-update's next run.
#pragma once

#include <string>

namespace TrelisInstaller {

class IRunRequests {
 public:
  virtual ~IRunRequests() = default;
  // The user asked to install, on the page `fromPage`: the earlier-edition
  // page first when editions were found and not yet chosen from.
  virtual void GoInstall(const std::string& fromPage) = 0;
  // The installation in the tray, after the close-applications page when
  // `checkRunning` and applications hold the product's files.
  virtual void DoInstall(bool checkRunning) = 0;
  // A new detection of the running applications.
  virtual void StartFeatureDetection() = 0;
  // The auto-update's next run; `background`: it may wait for the
  // close-applications page again.
  virtual void ContinueInBackground(bool background) = 0;
  // An application's request (a module, an update) runs; any thread.
  virtual bool IsRequestRun() const = 0;
};

}  // namespace TrelisInstaller
