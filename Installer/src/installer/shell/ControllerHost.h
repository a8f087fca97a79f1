// The controller as the main frame's and the popups' host: what they ask of
// the run (the page shown, page switches, the tray icon, the view context and
// the main frame) goes to the process's ViewHolderImpl.
#pragma once

#include <winsim/types.h>

#include "pages/MainFrameHost.h"
#include "pages/PopupHost.h"

namespace TrelisInstaller {

class ControllerHost : public IMainFrameHost, public IPopupHost {
 public:
  std::wstring GetCurrentPage() override;
  void ShowView(const std::wstring& name, bool show) override;
  std::shared_ptr<InstallerTrayView> GetTrayView() override;
  void ShowTrayBalloon(const std::wstring& text) override;
  void RemoveTrayIcon() override;
  bool HasFailedWork() override;
  void ContinueInBackground(bool background) override;
  void RetryInstall() override;

  GuiFramework::ViewContext GetViewContext() override;
  std::shared_ptr<IMainFarme> GetMainFrame() override;
  std::shared_ptr<GuiFramework::IView> GetMainFrameView() override;
};

// Before any main window exists: the controller makes its view context (the
// GUI loop, the page storage of `instance`'s resources and the localisers)
// and hosts the popups, so that an error popup can be shown.
void HostPopupsWithoutMainFrame(HINSTANCE instance);

}  // namespace TrelisInstaller
