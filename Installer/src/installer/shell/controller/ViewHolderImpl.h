// ViewHolderImpl: the installer's controller, one per process, and the top
// of its parts. It owns the state they share (ControllerState.h) and the
// parts themselves, each calling only the ones below it: the first page
// (FirstPage.h) over the requests (Requests.h) over the auto-update
// (AutoUpdate.h) over the pages and the tray (PageSwitcher.h,
// TrayAndWindow.h) over the detection of running applications. The top of
// the process (the entry, the COM object) reaches it through Instance; the
// page views it makes are handed its services (PageServicesImpl.h) instead.
// The views come from the process's view table (ViewTable.h).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "controller/AutoUpdate.h"
#include "controller/ControllerState.h"
#include "controller/DetectionThread.h"
#include "controller/FirstPage.h"
#include "controller/PageServicesImpl.h"
#include "controller/PageSwitcher.h"
#include "controller/Requests.h"
#include "controller/ViewTable.h"
#include "holder/HtmlViewHolder.h"
#include "storage/IStorage.h"
#include "views/ViewContext.h"

namespace TrelisInstaller {
class IMainFarme;
}  // namespace TrelisInstaller

class ViewHolderImpl : public GuiFramework::HtmlViewHolder {
 public:
  // The process's controller, made on the first call (on the GUI thread at
  // start-up). Throws std::runtime_error after DestroyInstance.
  static ViewHolderImpl* Instance();
  // Deletes the controller once it was initialised; later calls of Instance throw.
  static void DestroyInstance();
  // The views of the process; set before the controller makes its first view.
  static void SetViewTable(TrelisInstaller::ViewTable table);
  // The role of the page in the view table; empty for none.
  static std::wstring GetPageRole(const std::string& page);
  // The GUI-initialised flag: set once InitViewHolder has made the view
  // context, cleared when the controller goes. Any thread.
  static bool IsGuiInitialized();

  ~ViewHolderImpl() override;

  // The view context, once (the GUI loop, the page storage, the localizers).
  void InitViewHolder(HINSTANCE instance);
  // The controller's start on the GUI thread: tray view, main frame, first page.
  void Init() override;
  bool RequireInitStatistic();
  std::shared_ptr<GuiFramework::IStorage> GetStorage(HINSTANCE instance);
  void CreateMainFrame();
  void CreatePageView(const std::string& page);
  // Shows the run's first page by its start mode; true when a page of the
  // run was shown (then the cached packages are scanned).
  bool DefaultShow();
  // From any thread; a call of another thread runs whole on the GUI thread later.
  void ShowView(const std::string& page, bool checkApps);

  // Empty before CreateMainFrame.
  boost::shared_ptr<TrelisInstaller::IMainFarme> GetMainFrame();
  boost::shared_ptr<GuiFramework::HtmlCompositeView> GetMainWindow();
  boost::shared_ptr<GuiFramework::TrayView> GetTrayView();
  GuiFramework::ViewContext GetViewContext();
  std::string GetCurrentPage();
  std::string GetPreviousPage();
  bool IsRequestRun() const { return m_State.requestRun; }
  // What the page views of this controller are handed.
  std::shared_ptr<TrelisInstaller::IPageServices> GetPageServices() const { return m_PageServices; }

  // Running applications that hold the product's files (the detection thread).
  void StartFeatureDetection();
  // The answer of the last detection, after waiting for a running one.
  bool AreAppsRunning();
  // The check the detection thread runs.
  void SetAppDetection(std::function<bool()> detection);
  // What Init runs to show the first page (DefaultShow unless replaced).
  void SetFirstPageChoice(std::function<bool()> choice);

  // The user asked to install: the earlier-edition page when the finder
  // found editions not yet chosen from, else DoInstall(true); decided on the
  // GUI thread after the current message.
  void GoInstall(const std::string& fromPage);
  // Starts the installation in the tray, after the close-applications page
  // when applications hold the installed product's files.
  void DoInstall(bool checkRunning);
  // A module (or a feature of the main module) the application asked for;
  // later requests join the running installation. A first request for a
  // feature that the installed product holds ends the run.
  void InstallModule(const std::wstring& name);
  // The same for UTF-8 names separated by commas or blanks.
  void InstallModules(const std::string& list);
  // The application asked to update the installed modules: the welcome page
  // offers it, unless an installation or update already runs. `mode` holds
  // the interface's update-mode bits.
  void Update(unsigned mode);
  // The out-of-date modules updated in the background by the process's one
  // auto-updater; a later call shows its balloon again.
  void AutoUpdate(unsigned mode);
  // The auto-updater's next run (`background`: Main may wait for the
  // close-applications page again), back in the tray.
  void ContinueInBackground(bool background);
  // The auto-update waits for the applications that hold the product's
  // files: the close-applications page in the main window (GUI thread).
  void ShowCloseApplicationsPage();
  // Makes the view of "popup-silent.htm" unless it exists, without showing it.
  void PrepareInstallView();
  // The signature check of IsSignatureValid over this controller's pages.
  bool CheckSignature();
  // The auto-updater's failed flag, else whether a module of the
  // installation failed.
  bool HasFailedWork();
  // The installation's new attempt after a failure.
  void RetryInstall();

  // The run goes on in the notification area: the main window hidden, the icon added.
  void GoToTray();
  void RemoveTrayIcon();
  // The main window back in front, the balloon and the icon gone.
  void RestoreFromTray();
  // The tray balloon with the product's name and `message` as its title.
  void ShowTrayBalloon(const std::wstring& message);
  void DisableCloseButton();

  // Switches the interface language, remembers it for later runs and tells analytics.
  void SetLanguage(unsigned localeId);
  // The current language's id ("en" without a localizer).
  std::wstring GetLanguage();

 private:
  ViewHolderImpl();

  bool m_Initialized = false;
  // Declared in the order of the parts: each is made after, and goes before,
  // the parts it calls.
  TrelisInstaller::ControllerState m_State;
  TrelisInstaller::AppDetectionThread m_Detection;
  TrelisInstaller::PageSwitcher m_Pages;
  TrelisInstaller::AutoUpdateControl m_AutoUpdate;
  TrelisInstaller::RunRequests m_Requests;
  TrelisInstaller::FirstPage m_FirstPage;
  std::function<bool()> m_FirstPageChoice;
  // What the page views hold of the controller; cut off when it goes.
  const std::shared_ptr<TrelisInstaller::PageServicesImpl> m_PageServices =
      std::make_shared<TrelisInstaller::PageServicesImpl>(*this);
};
