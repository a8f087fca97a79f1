// What the presenters and the main frame reach of the maintenance flows'
// pages: the removal progress page, and the modify and repair progress pages.
#pragma once

#include <string>

namespace TrelisInstaller {

class IUninstallProgressView {
 public:
  virtual ~IUninstallProgressView() = default;
  // The (translated) status line. Any thread; the page changes on the GUI thread.
  virtual void SetInstallingText(const std::wstring& text) = 0;
  // Collapses the cancel button. Any thread.
  virtual void HideCancelButton() = 0;
  // Asks the controller for the page of that file name. Any thread.
  virtual void ShowPage(const std::string& page) = 0;
  // The cancel button: stops the running removal (GUI thread).
  virtual void Stop() = 0;
  // Starts the removal without showing the page (the quiet removal; GUI thread).
  virtual void StartRemoval() = 0;
  // Stops the running removal; "interrupted.htm" when it cannot complete.
  virtual void Interrupt() = 0;
};

// A page whose running work the main frame's Stop stops first.
class IMainFarmeSubViewStoppable {
 public:
  virtual ~IMainFarmeSubViewStoppable() = default;
  virtual void Stop() = 0;
};

}  // namespace TrelisInstaller
