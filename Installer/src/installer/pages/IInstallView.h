// The view interface of the installation presenter: the presenter's requests
// to the main frame (balloon, closing) and the controller's requests to the
// presenter, each carried to the thread it needs.
#pragma once

#include "pages/Balloon.h"
#include "pages/ModeLabelInfo.h"

namespace TrelisInstaller {

class IInstallView {
 public:
  virtual ~IInstallView() = default;
  // Hands the record to the main frame (any thread).
  virtual void SetCurrentModeLabel(const ModeLabelInfo& info) = 0;
  // Cancels the presenter's downloads and installation and waits for them.
  virtual void StopAll() = 0;
  virtual void ShowBalloon(Balloon_t type) = 0;
  // Pauses (true) or resumes the module downloads and the active work.
  virtual void PauseActive(bool pause) = 0;
  virtual void CloseMainWindow() = 0;
  // A new attempt after a failure.
  virtual void OnRety() = 0;
};

}  // namespace TrelisInstaller
