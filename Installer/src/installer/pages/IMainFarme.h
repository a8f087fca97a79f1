// The installer's main window as the controller, the COM object, presenters
// and workers reach it: showing and hiding it, the tray balloon, stopping the
// running work, the overlay over the pages and the end of the application.
// Every operation may be called from any thread.
#pragma once

#include <string>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <winsim/types.h>

#include "pages/Balloon.h"
#include "pages/ModeLabelInfo.h"

class IBalloonView;

namespace TrelisInstaller {

class AutoUpdater;

class IMainFarme {
 public:
  virtual ~IMainFarme() = default;
  // Clears (true) or sets the disabled state of every ".close-btn".
  virtual void EnableCloseButton(bool enable) = 0;
  virtual void SetVisible(bool visible) = 0;
  // The tray balloon of the kind, or the end of the run for Completed.
  virtual void ShowBalloon(Balloon_t type) = 0;
  virtual void CloseBalloon() = 0;
  virtual HWND GetBalloonWindow() = 0;
  // Empty while no balloon is up.
  virtual boost::shared_ptr<IBalloonView> GetBalloonView() = 0;
  virtual bool IsBalloonShown() = 0;
  // True once Close has run.
  virtual bool IsClosing() = 0;
  virtual void SetBalloonError(std::wstring text) = 0;
  virtual HWND GetWindow() = 0;
  // Ends the application: hides the window, sends the analytics, stops the work.
  virtual void Close() = 0;
  virtual void Minimize(bool minimize) = 0;
  virtual void ShowLogo() = 0;
  virtual void HideLogo() = 0;
  // The attribute "role" of ".top-text"; an empty role removes it.
  virtual void SetTopTextRole(std::wstring role) = 0;
  // Passes the record to the balloon when one is up.
  virtual void SetCurrentModeLabel(const ModeLabelInfo& info) = 0;
  // Pauses (true) or resumes the auto-updater and the installation.
  virtual void PauseActive(bool pause) = 0;
  // Stops the current page's work, the auto-updater, the installation and the removal.
  virtual void Stop() = 0;
  // Marks the body of every page with the attribute "overlay" (true) or clears it.
  virtual void SetOverlay(bool on) = 0;
  // Kept as a weak reference.
  virtual void SetAutoUpdater(boost::shared_ptr<AutoUpdater> updater) = 0;
  // True when the caller is not on the main window's thread.
  virtual bool InvokeRequired() = 0;
  virtual void BeginInvoke(boost::function<void()> function) = 0;
};

}  // namespace TrelisInstaller
