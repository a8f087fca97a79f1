// AutoUpdater: brings the installed modules up to date in the background,
// the main window in the tray and only its balloon shown. One run (DoWork,
// Restart) finds the out-of-date modules, takes their packages of the
// offered version from the cache or the download server, checks each at
// once, and installs them, Main first; it ends with a balloon of the main
// frame or hands Main over to the close-applications page. The main frame
// stops and pauses the download and the package install in progress.
//
// Made by boost::make_shared: the worker holds the object while it runs, so
// the object outlives every run it started.
//
//   auto updater = boost::make_shared<AutoUpdater>(host);
//   updater->DoWork();        // a run on the worker
//   updater->Stop();          // at close: cancel, wait at most 10 s, interrupt
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "cache/HeldPackage.h"
#include "downloader/Downloader.h"
#include "install/MsiInstaller.h"
#include "install/PackageRecord.h"
#include "pages/ModeLabelInfo.h"
#include "tavr/ModulesConfiguration.h"
#include "version/FileVersion.h"
#include "version/InstallerExitCode.h"

namespace TrelisInstaller {

class IMainFarme;
class AutoUpdater;

// What the updater asks of the application around it: the main window (empty
// before it exists and after it is gone), whether the controller's user
// interface is up, whether applications that hold the product's files run
// (waiting for the controller's detection), a new start of that detection,
// the close-applications page put up on the GUI thread, and the run the
// worker carries out (the module update when empty).
struct AutoUpdaterHost {
  std::function<boost::shared_ptr<IMainFarme>()> getMainFrame = [] {
    return boost::shared_ptr<IMainFarme>();
  };
  std::function<bool()> isUiUp = [] { return false; };
  std::function<bool()> areAppsRunning = [] { return false; };
  std::function<void()> restartAppDetection = [] {};
  std::function<void()> showCloseApplicationsPage = [] {};
  std::function<void(AutoUpdater&)> run;
};

// The mode label's type while the main module's package is being prepared.
inline constexpr int kPreparingMain = 10;

// Hands the record to the main frame when the user interface is up and the
// main frame exists; otherwise does nothing.
void ShowActionProgress(const AutoUpdaterHost& host, const ModeLabelInfo& record);

class AutoUpdater : public boost::enable_shared_from_this<AutoUpdater> {
 public:
  // The modules' packages, each held from its check until its install.
  using PackageTable = std::map<tavr::ModulesConfiguration, HeldPackage>;

  explicit AutoUpdater(AutoUpdaterHost host);
  // The worker holds the object, so no run is left when it goes; the
  // finished worker is joined with a bound.
  virtual ~AutoUpdater();
  AutoUpdater(const AutoUpdater&) = delete;
  AutoUpdater& operator=(const AutoUpdater&) = delete;

  // Starts the worker unless one is still running after a wait of a second.
  void DoWork();
  // A new run: the background flag stored, the failed and handed-over state,
  // the module error texts, the analytics error and the run's outcome
  // cleared, the stop flag too unless the main frame is closing; then DoWork.
  void Restart(bool background);
  // Cancels the download and the install in progress and waits up to ten
  // seconds for the worker, interrupting it after that. True when it ended.
  bool Stop();
  // Pauses (true) or resumes (false) the download and the install in progress.
  void PauseActive(bool pause);

  // The download and the install in progress, as the run makes them.
  void SetDownloader(const std::shared_ptr<Downloader>& downloader);
  void SetInstaller(const std::shared_ptr<MsiInstaller>& installer);
  // Progress callbacks bound to this object and the action they report.
  Downloader::ProgressFunction DownloadProgress(int action);
  MsiInstaller::ProgressCallback InstallProgress(int action);

  // Set by Stop for the life of the object, unless Restart clears it.
  bool IsStopped() const { return m_Stop.load(); }
  // The last run failed or found nothing to do.
  bool IsFailed() const { return m_Failed.load(); }
  // The last run handed Main over to the close-applications page.
  bool IsCloseApplicationsShown() const { return m_CloseApplicationsShown.load(); }

  // The version the last run updated to (its out-of-date query's offer).
  const Config::FileVersion& GetProspectiveAppVersion() const { return m_ProspectiveAppVersion; }

 private:
  // The steps of a run, on the worker.
  // Finds the out-of-date modules, fetches and installs them, and reports.
  void DoWorkThrd();
  // The packages of the target version the cache holds for the set, checked.
  void CollectCachedPackages(tavr::ModulesConfiguration modules);
  // Fetches each module of the set that has no package yet, Main, Edit, OCR;
  // stops at the first failure.
  InstallerExitCode DownloadModules(tavr::ModulesConfiguration modules);
  // The module's package of the target version from the server (or the one
  // of that name already there), checked and recorded: 0, 6, 10, 12 or 420.
  InstallerExitCode DownloadModuleById(tavr::ModulesConfiguration module, int action);
  // Installs the package table, Main first: 7, 420, or the first failure.
  InstallerExitCode Install();
  InstallerExitCode InstallModule(tavr::ModulesConfiguration module, const HeldPackage& package);
  // InstallModule; a package this run fetched goes again when the install refuses it, so that no
  // later run takes it.
  // The package is held until the install has returned.
  InstallerExitCode InstallFetched(tavr::ModulesConfiguration module, HeldPackage& package);

  void OnDownloadProgress(unsigned percent, double done, double total, int action);
  void OnInstallProgress(int percent, int action);
  void SetInstalledState(const std::wstring& name);
  // The run's steps inside the worker's exception handler.
  void Run();
  void ShowBalloon(int type);
  // Closes the balloon and the main window, which ends the process's run.
  void EndRun();
  // The installer driver of the next module, reporting the action.
  void NewInstaller(int action);
  std::shared_ptr<MsiInstaller> CurrentInstaller();
  // Install's Main step: 7, 420 (handed over) or its failure.
  InstallerExitCode InstallMain(HeldPackage& package);
  // Reports a failed step of the run ("Download modules", "Install modules").
  void ReportFailure(const wchar_t* step, InstallerExitCode result);

  AutoUpdaterHost m_Host;
  boost::thread m_WorkThread;
  std::mutex m_ActiveLock;  // guards m_Downloader and m_MSIInstaller
  std::weak_ptr<Downloader> m_Downloader;
  std::shared_ptr<MsiInstaller> m_MSIInstaller;
  std::atomic<bool> m_Stop{false};
  std::atomic<bool> m_Failed{false};
  std::atomic<bool> m_CloseApplicationsShown{false};
  std::atomic<bool> m_Background{true};
  // The worker's alone.
  Config::FileVersion m_ProspectiveAppVersion;
  PackageTable m_ModulePackages;
  // The packages of the table this run fetched.
  std::map<tavr::ModulesConfiguration, FetchedPackage> m_FetchedPackages;
};

}  // namespace TrelisInstaller
