// ViewHolderImpl: the installer's controller, one per process. It keeps the
// view context every window is built with, the main frame, one page view per
// page name, the tray view and the run's page history; pages, presenters,
// dialogs, the COM object and the flows' workers reach it through Instance
// and switch pages with ShowView. The views come from the process's view
// table (ViewTable.h).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/shared_ptr.hpp>

#include "controller/ViewTable.h"
#include "holder/HtmlViewHolder.h"
#include "storage/IStorage.h"
#include "views/ViewContext.h"

namespace TrelisInstaller {
class AutoUpdater;
class IMainFarme;
class InstallView;

// The page that asks the user to close the applications holding the product's files.
inline constexpr char kCloseAppsPage[] = "close-applications.htm";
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
  bool IsRequestRun() const { return m_RequestRun; }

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
  // The auto-updater's failed flag, else whether a module of the
  // installation failed.
  bool HasFailedWork();
  // The exit code of the run's installation: its first failed module's
  // result, 0 when none failed or nothing was installed.
  int GetRunResult();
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
  void ShowViewOnGuiThread(const std::string& page, bool checkApps);
  // The removal without questions: the main window hidden, the removal page
  // made but not shown, its removal started.
  void StartQuietRemoval();
  // The page's view, made when missing; empty when the table has no creator.
  boost::shared_ptr<GuiFramework::HtmlFrameView> FindOrCreateView(const std::string& page);
  bool NeedsClosedApps(const std::string& page, bool checkApps);
  void ShowOnFrame(const std::string& page, const boost::shared_ptr<GuiFramework::HtmlFrameView>& view);

  boost::shared_ptr<GuiFramework::TrayView> m_TrayView;
  std::map<std::string, boost::shared_ptr<GuiFramework::HtmlFrameView>> m_Views;
  std::shared_ptr<GuiFramework::IStorage> m_Storage;
  // The main window, and the same object as the run's main frame.
  boost::shared_ptr<GuiFramework::HtmlCompositeView> m_MainWindow;
  boost::shared_ptr<TrelisInstaller::IMainFarme> m_MainFrame;
  // The installation presenter's view; made by PrepareInstallView.
  boost::shared_ptr<TrelisInstaller::InstallView> m_InstallView;
  // From the first AutoUpdate to the controller's end.
  boost::shared_ptr<TrelisInstaller::AutoUpdater> m_AutoUpdater;
  GuiFramework::ViewContext m_ViewContext;
  bool m_EmbeddingMode = false;
  // Serialises page switches: the page map and the close-applications detour.
  std::mutex m_PageMutex;
  // Guards the page history, which other threads read.
  std::mutex m_HistoryMutex;
  std::string m_CurrentPage;
  std::string m_PreviousPage;
  std::atomic<bool> m_RequestRun{false};
  bool m_MainNotInstalled = true;
  bool m_CloseAppsShown = false;
  bool m_Initialized = false;
  // One lock over starting, joining and reading the detection.
  std::mutex m_DetectionMutex;
  std::atomic<bool> m_AppsRunning{false};
  std::thread m_DetectionThread;
  std::function<bool()> m_AppDetection;
  std::function<bool()> m_FirstPageChoice;
  // GUI thread only: the first request of each kind sets the run up.
  bool m_FirstModuleRequest = true;
  bool m_FirstModuleListRequest = true;
};
