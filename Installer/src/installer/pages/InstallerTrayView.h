// TrelisInstaller::InstallerTrayView: the installer's icon in the
// notification area. A left click brings back the running installer: its
// main window (after the tray-icon test), its balloon, or a new progress
// balloon; it opens no menu.
#pragma once

#include "tray/TrayView.h"

namespace TrelisInstaller {

class InstallerTrayView : public GuiFramework::TrayView {
 public:
  explicit InstallerTrayView(const GuiFramework::ViewContext& context) : TrayView(context) {}

  // Only WM_LBUTTONDOWN acts.
  void OnTrayNotify(LPARAM message) override;
  // Removes the icon and shows the main window.
  virtual void LeaveTray();

  // Set with IconShown when the main window went to the tray for the test.
  bool RestoreMainWindow = false;
};

}  // namespace TrelisInstaller
