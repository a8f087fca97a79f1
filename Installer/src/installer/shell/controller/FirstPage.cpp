/*
 * Decides from the command line and the installed state how a run begins, then shows a page,
 * starts a request or ends the run. Show tests its cases in a fixed order and the first that fits
 * returns, so a later case can rely on the earlier ones being ruled out. The refusals of an old
 * system, a bad signature and a second update record an analytics error first. Pages go through
 * PageSwitcher, module and update work through RunRequests.
 */
#include "controller/FirstPage.h"

#include <exception>
#include <string>

#include <boost/format.hpp>

#include <winsim/text.h>
#include <winsim/user.h>

#include "commandline/CommandLine.h"
#include "controller/AppUpdateMode.h"
#include "controller/ModuleNames.h"
#include "fs/FSUtilBase.h"
#include "http/Errors.h"
#include "integration/RunningAppChecker.h"
#include "integration/ScheduledTask.h"
#include "l10n/Localizer.h"
#include "log/Log.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "os/OsVersion.h"
#include "pages/ErrorMessages.h"
#include "pages/FatalErrorPopup.h"
#include "pages/IMainFarme.h"
#include "pages/MaintenanceViews.h"
#include "pages/Popups.h"
#include "removal/PrevProductRemover.h"
#include "selfupdate/InstallerDownloadRun.h"
#include "settings/InstallerSettingsImpl.h"
#include "telemetry/StatImpl.h"
#include "update/SignatureCheck.h"
#include "update/UpdateMutex.h"
#include "update/UpdaterImpl.h"
#include "version/InstallerExitCode.h"
#include "version/RunOutcome.h"

namespace TrelisInstaller {

using Options::ExtraMode_t;

namespace {

constexpr unsigned kWindows7 = 4;
constexpr InstallerMode kModeModify = 7;
constexpr InstallerMode kModeError = 16;
constexpr std::uint64_t kSignatureErrorText = 16201;

int Code(InstallerExitCode code) {
  return static_cast<int>(code);
}

// The sanitizers are told to let the fault happen, so that it reaches the crash handler.
[[noreturn]] __attribute__((no_sanitize("undefined"))) void MakeCrash() {
  // Both the pointer and its target are volatile, so the compiler can neither see that the address
  // is null nor drop the store.
  volatile int* volatile nowhere = nullptr;
  *nowhere = 0;
  // Keeps the promise of noreturn should the store not fault.
  std::terminate();
}

// Another process runs a step of the self-update: the run ends with 18.
bool RefuseSecondUpdate(const boost::shared_ptr<IMainFarme>& frame) {
  if (TryRunUpdate()) return false;
  LOG_INST(Warning) << "Update already run, exit";
  StatImpl& stat = StatImpl::Instance();
  // A mode that is already set stays, so the error is reported under it; 0 alone is replaced by
  // 16.
  if (stat.GetInstallerMode() == 0) stat.SetInstallerMode(kModeError);
  stat.SetInstallerError(L"Update already is in progress", Code(InstallerExitCode::InstallerAlreadyLaunched));
  SettleRunOutcome(InstallerExitCode::InstallerAlreadyLaunched);
  if (frame) frame->Close();
  return true;
}

// The quiet removal and a start by COM: nobody answers a popup there.
bool IsUnwatchedRun() {
  const CommandLine& commandLine = CommandLine::Instance();
  return commandLine.GetParam(L"/uninstall") == L"quiet" || commandLine.HasParam(L"-Embedding");
}

}  // namespace

bool IsSignatureValid(const boost::shared_ptr<IMainFarme>& frame, PageSwitcher& pages) {
  const std::wstring path = FSUtilBase::GetModulePath();
  LOG_INST(Debug) << L"CheckSignature " << path;
  // The static keeps the first answer for the life of the process. The reporting below is not
  // cached: each further call on an invalid signature sets the error again and shows the popup or
  // closes the frame again.
  static const bool valid = CheckSignature(path, L"");
  if (valid) return true;
  StatImpl& stat = StatImpl::Instance();
  if (stat.GetInstallerMode() == 0) stat.SetInstallerMode(kModeError);
  stat.SetInstallerError(L"Installer signature is invalid.", Code(InstallerExitCode::InstallerBadSign));
  if (IsUnwatchedRun()) {
    LOG_INST(Error) << "Installer signature is invalid.";
    SettleRunOutcome(InstallerExitCode::InstallerBadSign);
    if (frame) frame->Close();
    return false;
  }
  ShowCommonErrorPopup(GetErrorMessage(kSignatureErrorText), false, true);
  pages.ShowView("interrupted.htm", true);
  return false;
}

FirstPage::FirstPage(ControllerState& state, PageSwitcher& pages, AppDetectionThread& detection,
                     RunRequests& requests)
    : state_(state), pages_(pages), detection_(detection), requests_(requests) {}

void FirstPage::StopBackgroundAppsForChangedConfig() {
  // The running editor is looked for only after a configuration change. The callback starts a new
  // detection, because an answer from before the stop may still count the helpers that have gone.
  if (InstallerSettingsImpl::Instance().IsConfigChanged() && RunningAppChecker::IsZentiAppRunning())
    RunningAppChecker::StopBackgroundApps(Options::OptionsImpl::Instance(), [this] { detection_.Start(); });
}

void FirstPage::StartQuietRemoval() {
  if (state_.mainFrame) ShowWindow(state_.mainFrame->GetWindow(), SW_HIDE);
  // With hide false the view is made, or found, and left as it is, since the window itself is
  // hidden. The cast gives null both for a page without a view and for a view that cannot run a
  // removal, and either way the run ends instead of staying on with a hidden window.
  const auto view =
      boost::dynamic_pointer_cast<IUninstallProgressView>(pages_.GetView("removing.htm", false));
  if (!view) {
    LOG_INST(Error) << "No removal page to run the removal from";
    if (state_.mainFrame) state_.mainFrame->Close();
    return;
  }
  view->StartRemoval();
}

// The result tells the caller whether to scan the cached packages, not whether the run succeeded:
// an application update returns true even if it goes on without a page, and a module request
// returns false.
bool FirstPage::Show() {
  const CommandLine& commandLine = CommandLine::Instance();
  if (commandLine.GetParam(L"/action_make_crash") == L"normal_ui") {
    LOG_INST(Debug) << "do crash";
    MakeCrash();
  }
  // Server errors from the cases below end in one fatal popup. Other exceptions pass through to
  // the caller.
  try {
    const std::wstring product = InstallerSettingsImpl::Instance().GetProductName();
    const OsVersion& os = OsVersion::Instance();
    // Comes before the signature check, so an unsupported system gets this message and no other.
    if (os.GetVersion() < kWindows7) {
      StatImpl& stat = StatImpl::Instance();
      stat.SetInstallerError(winsim::FromUtf8((boost::format("The application can not be run on %1%") %
                                               winsim::ToUtf8(os.GetFullName()))
                                                  .str()),
                             Code(InstallerExitCode::HigherOSReq));
      ShowCommonErrorPopup(
          product + __getttext_translate(
                        L" can not be run on this version of Windows. Windows 7 or later is required."),
          false, false);
      stat.SetCancelEvent("HigherOSReq");
      if (state_.mainFrame) state_.mainFrame->Close();
      return false;
    }
    if (!IsSignatureValid(state_.mainFrame, pages_)) return false;
    if (commandLine.HasParam(L"-Embedding")) {
      LOG_INST(Debug) << "-Embedding mode ...";
      state_.embeddingMode = true;
      // No page is shown for a start by COM; the flag also keeps PageSwitcher from replacing pages
      // with the close-applications page.
      return false;
    }
    // Read early but used only after both update cases, so a command line with /app-update and
    // /install-modules runs the update and ignores the modules.
    const std::wstring modules = commandLine.GetParam(L"/install-modules");
    if (commandLine.GetParam(L"/update") == L"start") {
      if (RefuseSecondUpdate(state_.mainFrame)) return false;
      // One of three signs is enough: /installer-update, /quiet, or an /app-update whose mode
      // counts as background. For example, "start" with /quiet downloads without a window, while
      // "start" alone shows the splash page.
      const bool windowless =
          commandLine.HasParam(L"/installer-update") || commandLine.HasParam(L"/quiet") ||
          (commandLine.HasParam(L"/app-update") &&
           IsBackgroundUpdateMode(ParseAppUpdateMode(commandLine.GetParam(L"/app-update"))));
      if (windowless) {
        LOG_INST(Debug) << "Update Installer Without UI";
        RunInstallerDownload(UpdaterImpl::Instance(), DownloadFailureNotice::None, state_.mainFrame.get());
      } else {
        pages_.ShowView("splash.htm", true);
      }
      return false;
    }
    // A task that a removal ended part way left off is on again for the installed product.
    EnableTaskOfInstalledProduct();
    if (commandLine.HasParam(L"/app-update")) {
      // The check comes before Update, so a run that loses to another process changes no options
      // and stops no helpers.
      if (RefuseSecondUpdate(state_.mainFrame)) return false;
      requests_.Update(ParseAppUpdateMode(commandLine.GetParam(L"/app-update")));
      return true;
    }
    if (!modules.empty()) {
      // Only names of modules and features reach the requests.
      const std::wstring names = CheckedModuleNames(modules);
      // One unknown name empties the whole list, so a partly valid request installs nothing and
      // the run ends.
      if (names.empty()) {
        LOG_INST(Error) << L"Bad module names: " << Log::Excerpt(modules);
        if (state_.mainFrame) state_.mainFrame->Close();
      } else if (names.find(L',') == std::wstring::npos) {
        requests_.InstallModule(names);
      } else {
        requests_.InstallModules(winsim::ToUtf8(names));
      }
      return false;
    }
    // A removal of earlier editions that a killed run left half done ends first.
    FinishInterruptedRemovals();
    Options::IOptions& options = Options::OptionsImpl::Instance();
    // Stands before the removal cases, so /modify wins when both are given.
    if (commandLine.HasParam(L"/modify")) {
      StatImpl::Instance().SetInstallerMode(kModeModify);
      options.SetExtraMode(ExtraMode_t::Modify);
      pages_.ShowView("custom-setup.htm", true);
      return true;
    }
    if (commandLine.GetParam(L"/uninstall") == L"quiet") {
      StartQuietRemoval();
      return true;
    }
    if (commandLine.HasParam(L"/uninstall")) {
      StopBackgroundAppsForChangedConfig();
      pages_.ShowView("uninstall-welcome.htm", true);
      return true;
    }
    // The welcome page serves two cases: no main module installed, and an installed one that is
    // out of date. In the second the extra mode Update makes the installation that follows an
    // update. An up-to-date product gets the maintenance page.
    std::string page = "welcome.htm";
    if (IsMainModuleInstalled()) {
      if (options.IsMainModuleUpToDate()) {
        StopBackgroundAppsForChangedConfig();
        page = "uninstall-welcome.htm";
      } else {
        RunningAppChecker::StopBackgroundApps(options, [this] { detection_.Start(); });
        options.SetExtraMode(ExtraMode_t::Update);
        // Marks the run as an application's request, which the pages can ask for through
        // IsRequestRun.
        state_.requestRun = true;
      }
    }
    pages_.ShowView(page, true);
    return true;
  } catch (const http::rest_error& error) {
    ShowFatalErrorPopup(error.message, error.code);
    return true;
  }
}

}  // namespace TrelisInstaller
