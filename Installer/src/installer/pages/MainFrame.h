// TrelisInstaller::MainFrame: the installer's single main window. Its frame
// holder shows one page at a time; its close button asks, by the page shown
// and the kind of run, whether to stop; it stops the running work, dims the
// pages under popups, shows the tray balloon and ends the application.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "pages/BaseCompositeView.h"
#include "pages/IInstallView.h"
#include "pages/IMainFarme.h"
#include "pages/MainFrameHost.h"
#include "pages/MaintenanceViews.h"

namespace TrelisInstaller {

class MainFrame : public BaseCompositeView, public IMainFarme {
 public:
  // On the GUI thread: the window on `pagePath`, hidden until a page shows,
  // with the module's icon 501. `serverReference` is held for as long as the
  // window lives (the COM server process stays up meanwhile); empty for none.
  MainFrame(const std::wstring& pagePath, GuiFramework::ViewContext context,
            std::shared_ptr<IMainFrameHost> host, std::shared_ptr<void> serverReference = nullptr);
  ~MainFrame() override;

  void EnableCloseButton(bool enable) override;
  void SetVisible(bool visible) override;
  void ShowBalloon(Balloon_t type) override;
  void CloseBalloon() override;
  HWND GetBalloonWindow() override;
  boost::shared_ptr<IBalloonView> GetBalloonView() override;
  bool IsBalloonShown() override;
  bool IsClosing() override { return closing_; }
  void SetBalloonError(std::wstring text) override;
  HWND GetWindow() override { return GetHwnd(); }
  void Close() override;
  void Minimize(bool minimize) override;
  void ShowLogo() override;
  void HideLogo() override;
  void SetTopTextRole(std::wstring role) override;
  void SetCurrentModeLabel(const ModeLabelInfo& info) override;
  void PauseActive(bool pause) override;
  void Stop() override;
  void SetOverlay(bool on) override;
  void SetAutoUpdater(boost::shared_ptr<AutoUpdater> updater) override;
  bool InvokeRequired() override;
  void BeginInvoke(boost::function<void()> function) override;

  // Shows the window, then hides it until a page is shown.
  void InitializeComplete() override;
  // Waits for the analytics to be sent; the window may close.
  bool OnClose() override;
  void AddView(int place, boost::shared_ptr<GuiFramework::HtmlFrameView> view) override;
  // Shows the window, then the page.
  void ShowView(boost::shared_ptr<GuiFramework::HtmlFrameView> view) override;

  // The progress pages that Stop and PauseActive reach, kept weakly.
  void SetInstallView(boost::shared_ptr<IInstallView> view);
  void SetUninstallProgressView(boost::shared_ptr<IUninstallProgressView> view);

 protected:
  BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) override;

 private:
  // The close button's rules; 1 when the frame closes.
  BOOL OnCloseButton();
  void OnMinimizeButton();
  // Asks by the run's kind whether to stop; true to stop.
  bool AskToStop(const std::wstring& page);
  void LoadIcons();
  // The end of a run that completed, after its plug-ins were reloaded, on
  // the window's thread: the balloon closes, the application starts again
  // when it ran before or the update asked for it, the tray icon goes and
  // the frame closes.
  void EndCompletedRun();

  std::shared_ptr<IMainFrameHost> host_;
  std::shared_ptr<void> serverReference_;
  std::mutex viewsMutex_;  // the weak pointers and the balloon
  boost::weak_ptr<IInstallView> installView_;
  boost::weak_ptr<IUninstallProgressView> uninstallView_;
  boost::weak_ptr<AutoUpdater> autoUpdater_;
  boost::shared_ptr<IBalloonView> balloonView_;
  HWND balloonWindow_ = nullptr;
  std::atomic<bool> closing_{false};
};

}  // namespace TrelisInstaller
