// The presenter of the modify progress page ("modifing.htm"): its worker
// brings the installed product to the modules and main-module features
// chosen on the options page. Main first (removed, updated or kept with its
// features switched), then Edit and OCR (removed, installed, updated or
// kept with their packages confirmed); it ends on "modyfing-finished.htm",
// or with the main window's Interrupted or Failed balloon while the page
// stays.
//
// The page starts a run with StartModifyThread and ends it with Stop. The
// worker holds the presenter, so the presenter lives until the run ends
// even when its page goes first.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/enable_shared_from_this.hpp>

#include "cache/HeldPackage.h"
#include "install/MsiInstaller.h"
#include "install/PackageRecord.h"
#include "maintenance/PresenterWorker.h"
#include "pages/MaintenanceViews.h"
#include "pages/WindowPresenter.h"
#include "tavr/ModulesConfiguration.h"
#include "version/InstallerExitCode.h"

class Downloader;

namespace TrelisInstaller {

// The modify page as its presenter sees it; both calls may come from any thread.
class IModifyProgressView : public IMainFarmeSubViewStoppable {
 public:
  virtual void SetInstallingText(const std::wstring& text) = 0;
  virtual void ShowPage(const std::string& page) = 0;
};

class ModifyProgressPresenter : public WindowPresenter<IModifyProgressView>,
                                public boost::enable_shared_from_this<ModifyProgressPresenter> {
 public:
  ModifyProgressPresenter();
  ~ModifyProgressPresenter() override;
  ModifyProgressPresenter(const ModifyProgressPresenter&) = delete;
  ModifyProgressPresenter& operator=(const ModifyProgressPresenter&) = delete;

  // The page going away: the worker no longer calls it (GUI thread).
  void DetachView(IModifyProgressView* view);

  // GUI thread: clears the cancel state and starts the worker; refused
  // (logged) while a run goes on. The presenter must be owned by a shared
  // pointer.
  void StartModifyThread();
  // GUI thread: cancels the running transfer and install, sets the cancel
  // flag, waits at most 3 s for the worker and then interrupts it.
  void Stop();

  // The worker's body; answers the run's result (also shown by the ending).
  InstallerExitCode ModifyThread();
  // Edit's or OCR's step with its translated status texts.
  InstallerExitCode ModifyModule(tavr::ModulesConfiguration module, const std::wstring& uninstallText,
                                 const std::wstring& downloadText, const std::wstring& installText,
                                 const std::wstring& modifyText, const std::wstring& updateText);
  // The module's package present, verified and recorded in the data folder;
  // on Success `package` holds it, as it was checked.
  InstallerExitCode Download(tavr::ModulesConfiguration module, std::optional<HeldPackage>& package,
                             const std::wstring& statusText);
  InstallerExitCode DownloadAndInstall(tavr::ModulesConfiguration module,
                                       const std::wstring& uninstallArguments,
                                       const std::wstring& downloadText, const std::wstring& installText);
  InstallerExitCode InstallModule(tavr::ModulesConfiguration module, const HeldPackage& package,
                                  const std::wstring& uninstallArguments, const std::wstring& installText);

 private:
  // The run's module sets, read once at its start.
  struct ModuleSets {
    unsigned installedAtStart = 0;
    unsigned selected = 0;
    unsigned outOfDate = 0;
  };

  InstallerExitCode ModifyMain();
  // Edit, then OCR, with the cancel flag tested before and between them.
  InstallerExitCode ModifyChildModules();
  void ShowStatus(const std::wstring& text);
  void ShowPage(const std::string& page);
  // A new downloader of the URL, kept for Stop; already cancelled when a
  // Stop came before it.
  std::shared_ptr<Downloader> NewDownloader(const std::string& url);
  void EndRun(InstallerExitCode result);

  // Held while the worker calls the page and while the page detaches.
  std::mutex viewLock_;
  std::atomic<bool> m_Cancel{false};
  MsiInstaller m_MsiInstaller;
  // Guards the downloader member and the cancel flag's hand-over with it.
  std::mutex downloaderLock_;
  std::shared_ptr<Downloader> m_Downloader;
  // The package the last Download fetched, forgotten when its install is refused.
  std::optional<FetchedPackage> fetched_;
  ModuleSets sets_;
  PresenterWorker m_Worker;
};

}  // namespace TrelisInstaller
