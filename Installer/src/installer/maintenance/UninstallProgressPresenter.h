// The presenter of the removal progress page "removing.htm" and its worker:
// takes the update task out of service, uninstalls the Edit, OCR and Main
// modules that were installed at the start, restarts Explorer, sends the
// analytics and completes the removal ("removing-finished.htm") or ends on
// "interrupted.htm". Every ending settles the run's outcome: 0 for a
// completed removal, 420 for a cancel, 1620 for a failure (modules or the
// Programs and Features entry left). With "/uninstall=quiet" nothing is shown
// and the run ends on every outcome.
//
// A run's worker holds shared ownership of the presenter, so the presenter
// outlives it; the view leaves (DetachView) before it goes, and the worker
// reaches the view only under the view lock. Once the worker has passed its
// last cancel test (the last module step has begun) a cancel or an
// interruption no longer stops it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <boost/smart_ptr/enable_shared_from_this.hpp>
#include <boost/thread/thread.hpp>

#include "pages/IRunWindow.h"
#include "pages/MaintenanceViews.h"
#include "pages/WindowPresenter.h"
#include "tavr/ModulesConfiguration.h"
#include "version/InstallerExitCode.h"

namespace TrelisInstaller {

class MsiInstaller;

// What the worker asks of the application around it.
struct UninstallPresenterHost {
  std::function<void()> disableCloseButton;
  // Ends the run without a window: the main window is closed.
  std::function<void()> endQuietRun;
  // The common error popup with a plain text; returns when it is closed.
  std::function<void(const std::wstring&)> showErrorPopup;
};

// The host over the run's main window and the popups.
UninstallPresenterHost RunWindowUninstallHost(std::shared_ptr<IRunWindow> window);

class UninstallProgressPresenter : public WindowPresenter<IUninstallProgressView>,
                                   public boost::enable_shared_from_this<UninstallProgressPresenter> {
 public:
  explicit UninstallProgressPresenter(UninstallPresenterHost host);
  ~UninstallProgressPresenter() override;
  UninstallProgressPresenter(const UninstallProgressPresenter&) = delete;
  UninstallProgressPresenter& operator=(const UninstallProgressPresenter&) = delete;

  // GUI thread: starts a run unless one is going (then only logged). The
  // cancel flag and the driver's cancel state are cleared.
  void StartRemoveThread();
  // GUI thread, the page's cancel (once per run): cancels the driver, sets
  // the cancel flag, waits at most 3 s for the worker, then interrupts it;
  // "interrupted.htm" when the run cannot complete any more (not quiet).
  void Stop();
  // Waits at most 3 s for the worker, then interrupts it.
  void StopRemoveThread();
  // The view is going away: the worker no longer reaches it.
  void DetachView();
  // Waits at most `timeout` for the run's worker; true when none runs.
  bool WaitForRun(std::chrono::milliseconds timeout);

 private:
  enum class Outcome { Completed, NothingInstalled, Cancelled, ModulesLeft, EntryLeft };

  // The outcome of a removal that ended without an exception.
  static InstallerExitCode ExitCodeOf(Outcome outcome);
  void RemoveThread();
  Outcome RunRemoval();
  void RemoveModule(tavr::ModulesConfiguration id, const wchar_t* statusText, unsigned set);
  void EndRun(Outcome outcome, bool quiet);
  void EndRunWithFailure(const std::exception_ptr& failure, bool quiet);
  // "interrupted.htm", once per run.
  void ShowInterrupted();
  void WithView(const std::function<void(IUninstallProgressView&)>& call);
  std::shared_ptr<MsiInstaller> Driver();

  UninstallPresenterHost host_;
  std::mutex driverLock_;
  std::shared_ptr<MsiInstaller> driver_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> running_{false};
  // The worker has passed its last cancel test.
  std::atomic<bool> committed_{false};
  std::atomic<bool> interruptedShown_{false};
  // Guards the worker's thread object; the end of a run is signalled on runEnded_.
  std::mutex workerLock_;
  std::condition_variable runEnded_;
  boost::thread worker_;
  std::mutex viewLock_;
};

}  // namespace TrelisInstaller
