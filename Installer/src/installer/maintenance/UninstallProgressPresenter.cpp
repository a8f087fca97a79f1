/*
 * Runs a removal on a worker thread and turns its end into an exit code and a final page.
 * StartRemoveThread resets the per-run state and starts RemoveThread, which hands the result of
 * RunRemoval to EndRun, or a caught exception to EndRunWithFailure, and then wakes the waiters.
 * Stop works from outside through cancel_, the driver's cancel and a thread interruption. Separate
 * locks guard the worker thread, the driver pointer and the view pointer, so a slow view call does
 * not hold up the other two.
 */
#include "maintenance/UninstallProgressPresenter.h"

#include <optional>

#include <winsim/com.h>
#include <winsim/text.h>

#include "commandline/CommandLine.h"
#include "config/ModulesInfo.h"
#include "install/MsiInstaller.h"
#include "install/UninstallHelper.h"
#include "integration/FeatureMaker.h"
#include "integration/ProgramsAndFeatures.h"
#include "integration/ScheduledTask.h"
#include "l10n/Localizer.h"
#include "log/Log.h"
#include "maintenance/UninstallFailure.h"
#include "msi/ProductQueries.h"
#include "options/ModulesToPutBack.h"
#include "options/OptionsImpl.h"
#include "os/ComInitializer.h"
#include "pages/IMainFarme.h"
#include "pages/MarkupText.h"
#include "pages/Popups.h"
#include "proc/ProcUtil.h"
#include "telemetry/StatImpl.h"
#include "version/InstallerExitCode.h"
#include "version/RunOutcome.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {
namespace {

constexpr auto kStopWait = std::chrono::seconds(3);
constexpr const char* kInterruptedPage = "interrupted.htm";
constexpr const char* kFinishedPage = "removing-finished.htm";
constexpr const wchar_t* kFailedText = L"The uninstall process failed.";
constexpr const wchar_t* kInterruptedText = L"The uninstall process was interrupted.";

struct ModuleStep {
  tavr::ModulesConfiguration id;
  const wchar_t* statusText;
};

// The order matters: RunRemoval walks this table from top to bottom, so Main is removed after the
// modules listed before it.
constexpr ModuleStep kModuleSteps[] = {
    {tavr::Edit, L"Uninstalling Edit and related modules."},
    {tavr::OCR, L"Uninstalling OCR module."},
    {tavr::Main, L"Uninstalling Main module."},
};

// A failing logger never changes the removal's outcome.
template <class Write>
void SafeLog(Write write) {
  try {
    write();
  } catch (...) {
  }
}

bool IsQuietRemoval() {
  return CommandLine::Instance().GetParam(L"/uninstall") == L"quiet";
}

// The installed application's version for the web links: the main module's
// x86 product, else its x64 product; empty when neither is installed.
std::wstring InstalledAppVersion() {
  const ModuleInfo& main = GetModulesInfo().at(tavr::Main);
  for (const std::wstring& code : {main.x86UpgradeCode, main.x64UpgradeCode}) {
    if (IsUpgradeCodeInstalled(code)) return MsiProduct(code).GetProductVersion().ToWString();
  }
  return L"";
}

// The update task while the run is on its way out: removed once the modules
// are gone, otherwise registered again.
class TaskGuard {
 public:
  // Covers the ways out of RunRemoval that never reach its own Execute call. On a cancel or an
  // exception modulesRemoved_ is still false, so the task is registered again.
  ~TaskGuard() { Execute(); }
  void SetModulesRemoved(bool removed) { modulesRemoved_ = removed; }
  void Execute() {
    if (done_) return;
    // Set before the work, so the destructor does not repeat what an explicit call has done or
    // tried.
    done_ = true;
    try {
      if (modulesRemoved_) {
        SafeLog([] { LOG_INST(Debug) << "Remove task /check-updates from scheduler ..."; });
        RemoveTask();
      } else {
        SafeLog([] { LOG_INST(Debug) << "Add task /check-updates to scheduler ..."; });
        AddTask();
      }
    } catch (...) {
    }
  }

 private:
  bool modulesRemoved_ = false;
  bool done_ = false;
};

}  // namespace

UninstallPresenterHost RunWindowUninstallHost(std::shared_ptr<IRunWindow> window) {
  UninstallPresenterHost host;
  host.disableCloseButton = [window] { window->DisableCloseButton(); };
  host.endQuietRun = [window] {
    if (const auto frame = window->GetMainFrame()) frame->Close();
  };
  // The text is plain but the popup takes markup, so it is escaped first.
  host.showErrorPopup = [](const std::wstring& text) {
    ShowCommonErrorPopup(EscapeMarkup(text), true, false);
  };
  return host;
}

UninstallProgressPresenter::UninstallProgressPresenter(UninstallPresenterHost host)
    : host_(std::move(host)), driver_(std::make_shared<MsiInstaller>([](int) {})) {}

UninstallProgressPresenter::~UninstallProgressPresenter() {
  // A worker holds shared ownership: here it has left the presenter for good.
  if (worker_.joinable()) worker_.detach();
}

// Hands out a shared copy taken under the lock. The caller's driver stays alive even if
// StartRemoveThread puts a new one in place meanwhile.
std::shared_ptr<MsiInstaller> UninstallProgressPresenter::Driver() {
  std::lock_guard lock(driverLock_);
  return driver_;
}

void UninstallProgressPresenter::StartRemoveThread() {
  // Needs a presenter already owned by a boost::shared_ptr; without one this throws before any
  // state has changed.
  auto self = shared_from_this();
  // Held until worker_ is assigned. A run that ends at once has to wait for this lock before it
  // can clear running_.
  std::lock_guard lock(workerLock_);
  if (running_) {
    SafeLog([] { LOG_INST(Warning) << "The removal is running: a second start is refused"; });
    return;
  }
  {
    // A new driver carries no cancel of an earlier run.
    std::lock_guard driverLock(driverLock_);
    driver_ = std::make_shared<MsiInstaller>([](int) {});
  }
  cancel_ = false;
  committed_ = false;
  interruptedShown_ = false;
  // Set after the flags are reset: Stop does nothing while running_ is false, so a cancel it
  // records cannot be wiped by the reset above.
  running_ = true;
  // The ended worker of an earlier run holds its own reference and is leaving.
  if (worker_.joinable()) worker_.detach();
  // The thread keeps its function object: the reference is moved out so that it ends with the run.
  worker_ = boost::thread([self = std::move(self)]() mutable {
    const auto presenter = std::move(self);
    presenter->RemoveThread();
  });
}

void UninstallProgressPresenter::Stop() {
  // Once per run: the cancel button and the main window's stop may both come.
  if (!running_ || cancel_.exchange(true)) return;
  // cancel_ is already set here, so when the driver's cancel makes the current step return, the
  // worker finds the flag at its next test.
  Driver()->Cancel();
  StopRemoveThread();
  // Once committed_ is set, the choice of the last page is left to the worker's end.
  if (!committed_ && !IsQuietRemoval()) ShowInterrupted();
}

void UninstallProgressPresenter::StopRemoveThread() {
  WaitForRun(kStopWait);
  std::lock_guard lock(workerLock_);
  // Sent whether or not the wait succeeded. It takes effect only at a boost interruption point,
  // and not while RunRemoval holds its disable_interruption.
  if (worker_.joinable()) worker_.interrupt();
}

bool UninstallProgressPresenter::WaitForRun(std::chrono::milliseconds timeout) {
  std::unique_lock lock(workerLock_);
  return runEnded_.wait_for(lock, timeout, [this] { return !running_; });
}

void UninstallProgressPresenter::DetachView() {
  // Waits for a view call the worker is in the middle of. Once this returns, WithView finds no
  // view and skips its call.
  std::lock_guard lock(viewLock_);
  SetView(nullptr);
}

void UninstallProgressPresenter::WithView(const std::function<void(IUninstallProgressView&)>& call) {
  std::lock_guard lock(viewLock_);
  // The call runs with viewLock_ held, and the mutex is not recursive: a call that came back to
  // WithView or DetachView on the same thread would deadlock.
  if (IUninstallProgressView* view = GetView()) call(*view);
}

void UninstallProgressPresenter::ShowInterrupted() {
  if (interruptedShown_.exchange(true)) return;
  WithView([](IUninstallProgressView& view) { view.ShowPage(kInterruptedPage); });
}

void UninstallProgressPresenter::RemoveThread() {
  const bool quiet = IsQuietRemoval();
  std::optional<Outcome> outcome;
  std::exception_ptr failure;
  try {
    outcome = RunRemoval();
  } catch (...) {
    // The catch-all is needed for boost::thread_interrupted too, which does not derive from
    // std::exception.
    failure = std::current_exception();
  }
  // The end's own failure (the controller gone) does not change the outcome.
  try {
    if (outcome) {
      EndRun(*outcome, quiet);
    } else {
      EndRunWithFailure(failure, quiet);
    }
  } catch (...) {
    SafeLog([] { LOG_INST(Error) << "The end of the removal failed"; });
  }
  {
    // Clearing the flag under the lock keeps WaitForRun from missing the wake-up between its test
    // of running_ and its sleep.
    std::lock_guard lock(workerLock_);
    running_ = false;
  }
  runEnded_.notify_all();
}

UninstallProgressPresenter::Outcome UninstallProgressPresenter::RunRemoval() {
  const ComInitializer com(COINIT_APARTMENTTHREADED);
  boost::this_thread::interruption_point();
  auto& options = Options::OptionsImpl::Instance();
  options.ClearPreviousAppVersion();
  WebDownloaderData::Instance().SetAppVersion(InstalledAppVersion());
  const unsigned set = options.GetInstalledModulesAtStart();
  // A cancel found here returns before the guard exists, so the update task is left as it was.
  if (cancel_) return Outcome::Cancelled;

  // Nothing an update removed comes back once the product is asked to go.
  ForgetModulesToPutBack(tavr::Main | tavr::Edit | tavr::OCR);
  // Stopped, never switched off: a removal ended part way leaves the product its scheduled checks.
  TaskGuard task;
  SafeLog([] { LOG_INST(Debug) << "Stop task /check-updates ..."; });
  // The guard is built before this call, so the task is registered again even if stopping it
  // throws.
  StopTask();

  // After the last cancel test the removal goes to its end.
  std::optional<boost::this_thread::disable_interruption> uninterruptible;
  unsigned left = set & (tavr::Main | tavr::Edit | tavr::OCR);
  for (const ModuleStep& step : kModuleSteps) {
    if (cancel_) return Outcome::Cancelled;
    // left holds the installed modules still ahead. With Edit and Main installed it is Main after
    // the Edit and OCR steps, so both can still be cancelled, and it becomes 0 at the Main step,
    // which commits just before Main is removed.
    left &= ~static_cast<unsigned>(step.id);
    if (left == 0 && !committed_) {
      committed_ = true;
      // The optional delays the block on interruptions until this point; it then lasts until the
      // function returns.
      uninterruptible.emplace();
    }
    RemoveModule(step.id, step.statusText, set);
  }

  // Asks again what is installed instead of relying on the steps. If Main is still there,
  // remaining is not 0, the task is registered again and the run ends as ModulesLeft.
  const unsigned remaining = options.GetInstalledModules();
  task.SetModulesRemoved(remaining == 0);
  task.Execute();
  RestartExplorer();
  if (remaining != 0) {
    SafeLog([remaining] { LOG_INST(Error) << kFailedText << " Modules left: " << remaining; });
    // Recorded before Send, so that the statistic sent below can carry the error.
    StatImpl::Instance().SetInstallerError(kFailedText, static_cast<int>(InstallerExitCode::FatalError));
    SafeLog([] { LOG_INST(Debug) << "Sending statistic ..."; });
    StatImpl::Instance().Send(true);
    return Outcome::ModulesLeft;
  }
  const std::wstring completed = __getttext_translate(L"Uninstall completed.");
  WithView([&completed](IUninstallProgressView& view) {
    view.SetInstallingText(completed);
    view.HideCancelButton();
  });
  SafeLog([] { LOG_INST(Debug) << "Sending statistic ..."; });
  StatImpl::Instance().Send(true);
  if (!RemoveApplication()) return Outcome::EntryLeft;
  // What a run before left of the product is gone, but no module was there to remove: nothing was to do.
  if ((set & (tavr::Main | tavr::Edit | tavr::OCR)) == 0) {
    SafeLog([] { LOG_INST(Warning) << "Nothing to remove: the product is not installed"; });
    return Outcome::NothingInstalled;
  }
  SafeLog([] { LOG_INST(Debug) << "Uninstall completed."; });
  return Outcome::Completed;
}

void UninstallProgressPresenter::RemoveModule(tavr::ModulesConfiguration id, const wchar_t* statusText,
                                              unsigned set) {
  // Every bit of id must be in set, the modules installed at the start; a module that was not
  // there is skipped without a status text or a statistic.
  if ((id & set) != id) return;
  const ModuleInfo& module = GetModulesInfo().at(id);
  SafeLog([&module] { LOG_INST(Debug) << L"Uninstalling " << module.name; });
  if (id == tavr::Main) StopTesselService();
  const std::wstring text = __getttext_translate(statusText);
  WithView([&text](IUninstallProgressView& view) { view.SetInstallingText(text); });
  // The result only feeds the statistics here. Whether the module is really gone is judged by
  // RunRemoval, from the modules still installed after the last step.
  const UninstallHelper::ModuleUninstallResult result =
      UninstallHelper::UninstallModuleByUpgradeCodes(module.x86UpgradeCode, module.x64UpgradeCode);
  StatImpl::Instance().AppendUninstalledModule(module.name, result.productVersion, result.upgradeCode,
                                               result.productCode, L"");
}

InstallerExitCode UninstallProgressPresenter::ExitCodeOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::Completed:
      return InstallerExitCode::Success;
    case Outcome::NothingInstalled:
      return InstallerExitCode::ModuleUpToDate;
    case Outcome::Cancelled:
      return InstallerExitCode::Cancel;
    case Outcome::ModulesLeft:
    case Outcome::EntryLeft:
      break;
  }
  return InstallerExitCode::FatalError;
}

void UninstallProgressPresenter::EndRun(Outcome outcome, bool quiet) {
  if (outcome == Outcome::Cancelled) {
    SafeLog([] { LOG_INST(Warning) << kInterruptedText; });
    StatImpl::Instance().SetInstallerError(kInterruptedText, static_cast<int>(InstallerExitCode::Cancel));
  }
  // Settled before the window is closed or a page is shown, so the exit code is in place by the
  // time the run can end.
  SettleRunOutcome(ExitCodeOf(outcome));
  if (quiet) {
    host_.endQuietRun();
    return;
  }
  // A run that found no module shows the same finished page as a full removal; the two differ only
  // in the exit code.
  if (outcome == Outcome::Completed || outcome == Outcome::NothingInstalled) {
    WithView([](IUninstallProgressView& view) { view.ShowPage(kFinishedPage); });
    host_.disableCloseButton();
    return;
  }
  ShowInterrupted();
}

void UninstallProgressPresenter::EndRunWithFailure(const std::exception_ptr& failure, bool quiet) {
  const UninstallFailure report = DescribeUninstallFailure(failure);
  SafeLog([&report] {
    if (!report.logText.empty()) {
      if (report.error) {
        LOG_INST(Error) << report.logText;
      } else {
        LOG_INST(Warning) << report.logText;
      }
    }
    if (report.logDescription) {
      if (report.error) {
        LOG_INST(Error) << report.description;
      } else {
        LOG_INST(Warning) << report.description;
      }
    }
  });
  // The same code goes to the statistics and, through the cast below, to the run's exit code.
  StatImpl::Instance().SetInstallerError(report.description, report.code);
  SettleRunOutcome(static_cast<InstallerExitCode>(report.code));
  if (quiet) {
    host_.endQuietRun();
    return;
  }
  ShowInterrupted();
  host_.disableCloseButton();
  // Comes last because it blocks until the user closes the popup. Until then running_ stays true,
  // so a new start is refused and WaitForRun can time out.
  if (!report.popupText.empty()) host_.showErrorPopup(report.popupText);
}

}  // namespace TrelisInstaller
