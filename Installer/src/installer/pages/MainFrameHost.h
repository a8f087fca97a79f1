// What the main frame asks of the controller that owns it: the page shown,
// switching pages by name, the notification-area icon and its balloon, and
// whether the work under way has failed.
#pragma once

#include <memory>
#include <string>

namespace TrelisInstaller {

class InstallerTrayView;

class IMainFrameHost {
 public:
  virtual ~IMainFrameHost() = default;
  // The name of the page shown last ("welcome.htm"); empty when none.
  virtual std::wstring GetCurrentPage() = 0;
  // Shows the page, making its view on its first show.
  virtual void ShowView(const std::wstring& name, bool show) = 0;
  // Empty when the controller has none.
  virtual std::shared_ptr<InstallerTrayView> GetTrayView() = 0;
  // The icon's own balloon with the text.
  virtual void ShowTrayBalloon(const std::wstring& text) = 0;
  virtual void RemoveTrayIcon() = 0;
  // The auto-updater's failed flag, else whether a module of the
  // installation failed.
  virtual bool HasFailedWork() = 0;
  // The module auto-update again in the background (true).
  virtual void ContinueInBackground(bool background) = 0;
  // The install progress page's new attempt, when the controller has that page.
  virtual void RetryInstall() = 0;
};

}  // namespace TrelisInstaller
