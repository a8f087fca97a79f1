// The presenter of the install progress page and the owner of every worker
// thread of one installation run: it copies and registers the installer,
// removes deselected modules, decides which modules need a download, runs the
// per-module download and install workers and the completion checker, and
// reports cancellation and failure to the main window and to analytics.
//
// With a view (the install page) a run starts with DownloadInstall. Without
// one (the silent installer) the caller makes the workers (InitModuleWorkers)
// and runs DownloadModuleByIdAndInstall(module, false) for each module on its
// own thread; the install then runs on that thread too.
//
// Thread members are guarded by one lock that is never held while a thread is
// joined; every thread started is kept until the destructor, which stops the
// run and joins them all, so no worker outlives the presenter. A run that
// registered the installer copy and after which no module of the product is
// installed takes that registration back there.
//
// A run with a view settles its outcome where its end is known: the
// completion checker (success or the first failed module's result), a
// refused start or a failed copy; the user's stop is settled by the window
// that asked.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "cache/HeldPackage.h"
#include "install/FlagsWrapper.h"
#include "pages/IInstallView.h"
#include "pages/WindowPresenter.h"
#include "tavr/ModulesConfiguration.h"
#include "version/FileVersion.h"
#include "version/InstallerExitCode.h"

class Downloader;

namespace TrelisInstaller {

class IMainFarme;
class MsiInstaller;

// Progress modes of the records the flow sends to the view and the main window.
enum ProgressMode : int {
  DownloadingMain = 1,
  DownloadingEdit = 2,
  DownloadingOcr = 3,
  InstallingMain = 4,
  InstallingEdit = 5,
  InstallingOcr = 6,
  InstalledMain = 7,
  InstalledEdit = 8,
  InstalledOcr = 9,
  PreparingMain = 10,
  UninstallingPrevious = 11,
};

// What the presenter asks of the application around it: the main window
// (empty before it exists and after it is gone), the controller's update flag,
// the user-interface language and the force-close popup (12 force, 2 cancel;
// without a window nothing is forced).
struct InstallPresenterHost {
  std::function<boost::shared_ptr<IMainFarme>()> getMainFrame = [] {
    return boost::shared_ptr<IMainFarme>();
  };
  std::function<bool()> isUpdating = [] { return false; };
  std::function<std::wstring()> getLanguage = [] { return std::wstring(L"en"); };
  std::function<int()> showForceClosePopup = [] { return 2; };
};

// The downloaders' progress callbacks, bound to this object so that a stopped
// run silences them all by clearing the view.
class DownloadProgress {
 public:
  explicit DownloadProgress(IInstallView* view) : view_(view) {}
  void SetView(IInstallView* view) { view_ = view; }
  void Main(unsigned percent, double downloaded, double total) {
    Report(DownloadingMain, percent, downloaded, total);
  }
  void Edit(unsigned percent, double downloaded, double total) {
    Report(DownloadingEdit, percent, downloaded, total);
  }
  void Ocr(unsigned percent, double downloaded, double total) {
    Report(DownloadingOcr, percent, downloaded, total);
  }

 private:
  void Report(int mode, unsigned percent, double downloaded, double total);
  std::atomic<IInstallView*> view_;
};

// The same for the Windows Installer drivers' progress.
class InstallProgress {
 public:
  explicit InstallProgress(IInstallView* view) : view_(view) {}
  void SetView(IInstallView* view) { view_ = view; }
  void Main(int percent) { Report(InstallingMain, percent); }
  void Edit(int percent) { Report(InstallingEdit, percent); }
  void Ocr(int percent) { Report(InstallingOcr, percent); }

 private:
  void Report(int mode, int percent);
  std::atomic<IInstallView*> view_;
};

class InstallPresenter : public WindowPresenter<IInstallView> {
 public:
  explicit InstallPresenter(InstallPresenterHost host = {});
  ~InstallPresenter() override;
  InstallPresenter(const InstallPresenter&) = delete;
  InstallPresenter& operator=(const InstallPresenter&) = delete;

  // The run: starts DownloadInstallThrd; dropped while a run is active.
  void DownloadInstall();
  // The user's new attempt: the run's outcome is open again.
  void RetryDownloadInstall();
  // Cancels downloads and installs, waits briefly for the threads and
  // interrupts what still runs.
  void StopAll();
  // After the main module: closes the main window and goes on in the background.
  void GotoSilentMode();
  // Applies the main module's features on a thread of its own ("main" only).
  void ModifyModuleFeatures(const std::wstring& moduleName);

  // Makes the downloaders, the drivers and their progress objects anew;
  // called while no worker runs.
  void InitModuleWorkers();
  // Downloads and installs the set, Main first and installed before the others.
  void DownloadAndInstallModules(flags_wrapper<unsigned> modules);
  // Runs DownloadAndInstallModules on a thread of its own once the main
  // module is installed; that thread ends on StopAll and with the presenter.
  void DownloadModulesWithMainWait(flags_wrapper<unsigned> modules);
  // One module's download (or cached package), checks and hand-over to the
  // install: on the install thread (true) or on this thread (false, then
  // the install's result is the answer).
  InstallerExitCode DownloadModuleByIdAndInstall(tavr::ModulesConfiguration module, bool startInstallThread);
  // A worker run without an install thread (the second argument above false) asks `turn` once its package
  // is checked and held: it installs only when the answer is true; otherwise it lets the package go (one it
  // fetched goes with its record) and answers Cancel. Set before the worker starts.
  void SetInstallTurn(std::function<bool()> turn) { installTurn_ = std::move(turn); }
  // Installs one verified package, held until the install has returned.
  InstallerExitCode InstallModule(tavr::ModulesConfiguration module, const HeldPackage& package);
  // The module is in place: no longer failed nor to be put back; reported when `notify`.
  void SetInstalledState(tavr::ModulesConfiguration module, bool notify);
  void PauseActive(bool pause);
  // Pauses (true) or resumes every module's download, in module order.
  void PauseDownloads(bool pause);
  // No module counts as in work any more (before a new attempt).
  void ClearActiveModules() { m_ActiveModules = 0; }
  int GetFailedModulesCount() const;
  // A module failed, or an error text was recorded for one, since the run or
  // its last new attempt began.
  bool HasFailed() const;
  // What the run's work came to, as the completion checker settles it: 0
  // (Success) unless HasFailed, then the result of the first module that
  // failed, or InstallModuleFail (8) when the failure left no result of its
  // own (an error text alone).
  InstallerExitCode GetRunResult() const;

  // After a successful install: the Programs and Features entry, the
  // application version, app-config.json and the update task. False when
  // the entry is missing afterwards.
  static bool RegisterApplication(const std::wstring& packagePath, Config::FileVersion& version);
  // The first part of the product's registration that is missing after
  // CompleteRegistration: none, the installation record, or the Programs and
  // Features entry.
  enum class RegistrationGap { None, Record, Entry };
  // Completes the installation record, and registers the installed product
  // again when its entry, app-config.json or its enabled update task is
  // missing; `packagePath` is the recorded package of an installed module.
  static RegistrationGap CompleteRegistration(const std::wstring& packagePath);
  // Saves app-config.json and adds the update task, once per process after
  // both succeeded.
  static void SaveAppConfigAndAddTask();
  // For a run after which no module of the product is installed: the update
  // task goes, and the installer copy at `copy` takes back its COM class
  // ("/UnregServer"), so that nothing is left to start the copy for a
  // product that is not there.
  static void WithdrawRegistration(const std::wstring& copy);

  // Read by tests and the main window.
  unsigned GetFailedModules() const { return m_FailedModules.load(); }
  unsigned GetActiveModules() const { return m_ActiveModules.load(); }
  bool IsMainInstalled() const { return m_MainInstalled.load(); }
  // Waits until the completion checker of the last run has ended.
  void WaitForChecker();

 private:
  using ThreadPtr = std::shared_ptr<boost::thread>;

  // The run was stopped: reported to analytics. Whoever stopped it tells the user.
  bool IsCancelled();
  // At the end of the run: when this run registered the installer copy and no module of the product is
  // installed, the copy takes back its registration.
  void WithdrawIfNothingStayed();
  void DownloadInstallThrd();
  void RetryDownloadInstallThrd();
  void DownloadInstallSequence();
  void CopyFailed();
  // The main module's features as the run chose them; a refusal fails the main module.
  void ApplyFeatures();
  void ModifyFeaturesOfMainModule();
  void CheckInstalledModules();
  void StartChecker();
  void ThreadChecker();
  void PostInstallSequence();
  void UninstallModules();
  void UninstallThrd(std::wstring moduleName);

  // Starts the module's download thread unless it is active; answers the thread.
  ThreadPtr StartModule(tavr::ModulesConfiguration module);
  InstallerExitCode DownloadFailureTail(tavr::ModulesConfiguration module, InstallerExitCode result);
  // Keeps the result of the run's first failed module (a cancel is none).
  void RecordFailedResult(InstallerExitCode result);
  // A failed download: the module failed with the user's text, and the analytics item.
  void RecordDownloadFailure(tavr::ModulesConfiguration module, const std::wstring& packagePath,
                             const std::wstring& userText, const std::wstring& error, int code,
                             const std::shared_ptr<Downloader>& downloader);
  // The checks and the install of InstallModule; the outcome goes into the arguments.
  InstallerExitCode RunInstall(tavr::ModulesConfiguration module, const HeldPackage& package,
                               Config::FileVersion& version, std::wstring& errorText, int& errorCode,
                               bool& success);
  void ShowBalloon(int type);
  void ReportInstalled(tavr::ModulesConfiguration module);

  // Thread members: the lock is held only to read or replace them.
  ThreadPtr GetThread(const ThreadPtr& member);
  void SetThread(ThreadPtr& member, ThreadPtr thread);
  // A started thread, known to the destructor from its start; after the
  // destructor began, a thread that is not started.
  template <class F>
  ThreadPtr Start(F body) {
    std::lock_guard lock(threadsLock_);
    if (shutdown_) return std::make_shared<boost::thread>();
    auto thread = std::make_shared<boost::thread>(std::move(body));
    started_.push_back(thread);
    return thread;
  }
  // Waits at most `ms` for the thread; false when it still runs.
  static bool TimedJoin(const ThreadPtr& thread, int ms);
  static void Join(const ThreadPtr& thread);
  void WaitOrInterrupt(const ThreadPtr& thread, const char* what);

  InstallPresenterHost host_;

  std::atomic<bool> m_Cancel{false};
  std::atomic<unsigned> m_ActiveModules{0};
  ThreadPtr m_DownloadInstallThrd;
  ThreadPtr m_CheckerThrd;
  std::atomic<int> m_RunningWorkers{0};
  std::map<unsigned, std::shared_ptr<Downloader>> m_Downloaders;
  std::unique_ptr<DownloadProgress> m_DownloadProgressView;
  std::map<std::wstring, ThreadPtr> m_DownloadThreads;
  std::map<unsigned, std::shared_ptr<MsiInstaller>> m_MsiInstallers;
  std::unique_ptr<InstallProgress> m_InstallProgressView;
  ThreadPtr m_InstallThrd;
  std::atomic<unsigned> m_FailedModules{0};
  // The first failed module's result; Success while none failed.
  std::atomic<InstallerExitCode> m_FailedResult{InstallerExitCode::Success};
  ThreadPtr m_UninstallThrd;
  ThreadPtr m_ModifyFeaturesThrd;
  std::atomic<bool> m_MainInstalled{false};
  std::atomic<bool> m_Retry{false};
  // The installer copy that this run registered; empty before it did. Guarded by threadsLock_.
  std::wstring registeredCopy_;
  // Asked before a worker without an install thread installs (SetInstallTurn); empty: always.
  std::function<bool()> installTurn_;

  // Guards the thread members above, the workers' maps and the progress objects.
  mutable std::mutex threadsLock_;
  // Every thread started, joined by the destructor.
  std::vector<ThreadPtr> started_;
  // Serialises starting a module and handing over m_InstallThrd between
  // overlapping sequences.
  std::mutex moduleStartLock_;
  std::mutex installHandOverLock_;
  // Progress objects replaced by InitModuleWorkers, kept for the workers that still call them.
  std::vector<std::pair<std::unique_ptr<DownloadProgress>, std::unique_ptr<InstallProgress>>>
      retiredProgress_;
  // Set by the destructor: the main-module wait and the checker end.
  std::atomic<bool> shutdown_{false};
  // Signalled when the main module is installed, on StopAll and at shut-down.
  boost::mutex mainWaitLock_;
  boost::condition_variable mainWait_;
};

}  // namespace TrelisInstaller
