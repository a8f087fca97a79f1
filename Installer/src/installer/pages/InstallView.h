// TrelisInstaller::InstallView: the view of "popup-silent.htm", never shown.
// It is the installation presenter's view: the presenter's requests reach the
// main frame (balloon, label, closing) and the controller's and the main
// frame's requests reach the presenter, each on the thread it needs.
#pragma once

#include "install/InstallPresenter.h"
#include "pages/FrameView.h"
#include "pages/IInstallView.h"

namespace TrelisInstaller {

class InstallView : public FrameView<InstallPresenter>, public IInstallView {
 public:
  InstallView(const std::wstring& pagePath, GuiFramework::ViewContext context, InstallPresenterHost host);
  ~InstallView() override;

  // The presenter's workers, once the page is in the main window.
  void InitializeComplete() override;
  // Both marshal themselves to the GUI thread.
  void DownloadInstall();
  void ModifyModuleFeatures();

  void SetCurrentModeLabel(const ModeLabelInfo& info) override;
  void StopAll() override;
  void ShowBalloon(Balloon_t type) override;
  void PauseActive(bool pause) override;
  void CloseMainWindow() override;
  void OnRety() override;
};

}  // namespace TrelisInstaller
