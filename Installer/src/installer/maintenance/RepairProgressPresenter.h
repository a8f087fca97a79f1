// The presenter of the repair progress page ("repairing.htm"): its worker
// registers the installer copy again, saves the installed configuration,
// removes Edit and OCR modules of another version than Main's, restores the
// shortcuts and reinstalls the missing files and machine registry values of
// Main, Edit and OCR from the packages of the installation record, each
// verified first. It ends on "repairing-finished.htm", or with the main
// window's Interrupted or Failed balloon while the page stays.
//
// The page starts a run with StartRepairThread and ends it with Stop. The
// worker holds the presenter, so the presenter lives until the run ends
// even when its page goes first.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include <boost/enable_shared_from_this.hpp>

#include "install/MsiInstaller.h"
#include "maintenance/PresenterWorker.h"
#include "pages/MaintenanceViews.h"
#include "pages/WindowPresenter.h"
#include "tavr/ModulesConfiguration.h"
#include "version/InstallerExitCode.h"

namespace TrelisInstaller {

// The repair page as its presenter sees it; both calls may come from any thread.
class IRepairProgressView : public IMainFarmeSubViewStoppable {
 public:
  virtual void SetInstallingText(const std::wstring& text) = 0;
  virtual void ShowPage(const std::string& page) = 0;
};

class RepairProgressPresenter : public WindowPresenter<IRepairProgressView>,
                                public boost::enable_shared_from_this<RepairProgressPresenter> {
 public:
  RepairProgressPresenter();
  // `placeCopy` places and registers the installer copy, the run's first
  // step; true when the copy stands registered.
  explicit RepairProgressPresenter(std::function<bool()> placeCopy);
  ~RepairProgressPresenter() override;
  RepairProgressPresenter(const RepairProgressPresenter&) = delete;
  RepairProgressPresenter& operator=(const RepairProgressPresenter&) = delete;

  // The page going away: the worker no longer calls it (GUI thread).
  void DetachView(IRepairProgressView* view);

  // GUI thread: clears the cancel state and starts the worker; refused
  // (logged) while a run goes on. The presenter must be owned by a shared
  // pointer.
  void StartRepairThread();
  // GUI thread: sets the cancel flag, waits at most 3 s for the worker and
  // then interrupts it. A running repair of a module ends first.
  void Stop();

  // The worker's body; answers the run's result (also shown by the ending).
  InstallerExitCode RepairThread();
  // One module's repair from its recorded package: 7 also for a module that
  // is not installed (skipped).
  InstallerExitCode RepairModule(tavr::ModulesConfiguration module, const std::wstring& name,
                                 const std::wstring& statusText);
  // Removes the Edit and OCR modules whose version differs from Main's, after
  // telling the user; true when one was removed.
  bool CheckModulesConfiguration();

 private:
  void ShowStatus(const std::wstring& text);
  void ShowPage(const std::string& page);
  void EndRun(InstallerExitCode result);

  // Held while the worker calls the page and while the page detaches.
  std::mutex viewLock_;
  const std::function<bool()> placeCopy_;
  std::atomic<bool> m_Cancel{false};
  MsiInstaller m_MsiInstaller;
  unsigned installed_ = 0;
  PresenterWorker m_Worker;
};

}  // namespace TrelisInstaller
