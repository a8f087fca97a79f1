/*
 * Turns requests to install, add modules or update into options and then into work of the
 * installation view. Each path first sets the analytics mode and the module selection, may stop at
 * the close-applications page, and otherwise starts the download and goes to the tray with a
 * progress balloon. The installation view is made once, hidden, and shared through the
 * controller's state, so a later module request joins the download already under way. Options are
 * written before the view is started, because starting it is the last step that depends on them.
 */
#include "controller/Requests.h"

#include <algorithm>
#include <cwctype>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include <winsim/text.h>

#include "autoupdate/AutoUpdater.h"
#include "commandline/CommandLine.h"
#include "config/ModulesInfo.h"
#include "controller/TrayAndWindow.h"
#include "http/Errors.h"
#include "integration/RunningAppChecker.h"
#include "l10n/Localizer.h"
#include "log/Log.h"
#include "msi/ProductQueries.h"
#include "options/ModulesToPutBack.h"
#include "options/OptionsImpl.h"
#include "pages/FatalErrorPopup.h"
#include "pages/IMainFarme.h"
#include "pages/InstallView.h"
#include "pages/Popups.h"
#include "removal/PrevProductRemover.h"
#include "telemetry/StatImpl.h"
#include "update/UpdateMutex.h"
#include "version/InstallerExitCode.h"

namespace TrelisInstaller {

using Options::ExtraMode_t;

namespace {

constexpr char kInstallPage[] = "popup-silent.htm";
constexpr InstallerMode kModeInstall = 2;
constexpr InstallerMode kModeModuleRequest = 4;
constexpr InstallerMode kModeUpgrade = 5;
constexpr InstallerMode kModeUpdateApp = 11;
constexpr FeatureBits kConvertFeature = 0x400000;
// The update-mode bits of the COM interface.
constexpr unsigned kAutoUpdateMode = 1;
constexpr unsigned kForceUpdateMode = 2;
constexpr unsigned kRunAppMode = 4;
constexpr unsigned kDoNotRunAppMode = 8;

Options::IOptions& TheOptions() {
  return Options::OptionsImpl::Instance();
}

// The value without one leading and one trailing double quote.
std::wstring Unquoted(std::wstring value) {
  if (!value.empty() && value.front() == L'"') value.erase(0, 1);
  // Tests for empty again because a lone quote is already gone after the first step; pop_back on
  // an empty string is undefined.
  if (!value.empty() && value.back() == L'"') value.pop_back();
  return value;
}

std::wstring Lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
  return text;
}

// The installed main product with its features.
MsiProduct InstalledMainProduct() {
  return MsiProduct(GetModuleUpgradeCode(tavr::Main), true);
}

// The analytics mode of an installation by the kind of run.
void SetInstallMode(ExtraMode_t mode) {
  StatImpl& stat = StatImpl::Instance();
  if (mode == ExtraMode_t::Update) {
    stat.SetInstallerMode(kModeUpdateApp);
    return;
  }
  // Modify, module request and auto-update keep the analytics mode that was set when they began,
  // such as 4 for a module request.
  if (mode != ExtraMode_t::Plain && mode != ExtraMode_t::Install) return;
  const CommandLine& commandLine = CommandLine::Instance();
  if (commandLine.GetParam(L"/installerMode") != L"upgrade") {
    stat.SetInstallerMode(kModeInstall);
    return;
  }
  stat.SetInstallerMode(kModeUpgrade);
  stat.SetUpgradeInfo(Unquoted(commandLine.GetParam(L"/prevProduct")),
                      Unquoted(commandLine.GetParam(L"/prevConfigId")),
                      Unquoted(commandLine.GetParam(L"/prevInstallationId")),
                      Unquoted(commandLine.GetParam(L"/prevParams")), L"upgrade");
}

// Whether the installed main product holds the package feature of the main
// module's feature `name` ("convert" is the package's "convert_feature").
bool HasMainFeature(const MsiProduct& main, const std::wstring& name) {
  if (name == L"create") return main.IsFeatureInstalled(L"create_feature");
  if (name == L"convert") return main.IsFeatureInstalled(L"convert_feature");
  // An unlisted name counts as not installed. FeatureBitsOf gives 0 for it, so it adds no feature
  // bits either.
  return false;
}

// The feature bits that asking for the main module's feature `name` adds.
FeatureBits FeatureBitsOf(const std::wstring& name) {
  if (name == L"create") return TheOptions().GetAvailableFeaturesOfCreateModule();
  if (name == L"convert") return kConvertFeature;
  return 0;
}

}  // namespace

RunRequests::RunRequests(ControllerState& state, PageSwitcher& pages, AppDetectionThread& detection,
                         AutoUpdateControl& autoUpdate)
    : state_(state), pages_(pages), detection_(detection), autoUpdate_(autoUpdate) {}

void RunRequests::GoInstall(const std::string& fromPage) {
  LOG_INST(Debug) << "Go Install, from page: " << Log::Excerpt(fromPage);
  if (!state_.mainFrame) return;
  // Posted even when the caller is on the GUI thread, so the page's own call returns before the
  // page changes or the installation begins. Without a main frame the request is dropped.
  state_.mainFrame->BeginInvoke([this] {
    IPrevProductRemover& finder = GetPrevProductRemover();
    // Earlier products are offered for removal first. Once the selection is confirmed, the same
    // call goes straight on to the installation.
    if (finder.HasProducts() && !finder.IsSelectionConfirmed()) {
      pages_.ShowView("remover.htm", true);
    } else {
      DoInstall(true);
    }
  });
}

void RunRequests::DoInstall(bool checkRunning) {
  LOG_INST(Debug) << "Do Install, checkRunning: " << (checkRunning ? "true" : "false");
  // Comes before anything is changed, so a refused installation leaves the options and the
  // analytics mode alone.
  if (!TryRunUpdate()) {
    // Another process updates the installer or the product: nothing is installed.
    LOG_INST(Warning) << "Update already is in progress";
    StatImpl::Instance().SetInstallerError(L"Update already is in progress",
                                           static_cast<int>(InstallerExitCode::InstallerAlreadyLaunched));
    ShowCommonErrorPopup(__getttext_translate(L"Update already is in progress"), false, true);
    return;
  }
  try {
    SetInstallMode(TheOptions().GetExtraMode());
    // The order matters: AreAppsRunning may wait for the detection, and a first installation or a
    // call with checkRunning false skips that wait.
    if (!state_.mainNotInstalled && checkRunning && detection_.AreAppsRunning()) {
      // This page is not among those NeedsClosedApps lists, so showing it with the check on causes
      // no second detour.
      pages_.ShowView(kCloseAppsPage, true);
      return;
    }
    TheOptions().ReportOptions();
    PrepareInstallView();
    if (state_.installView) state_.installView->DownloadInstall();
    GoToTray(state_);
    if (state_.mainFrame) state_.mainFrame->ShowBalloon(Balloon_t::Progress);
  } catch (const http::rest_error& error) {
    // The exception may come from before or after the view was made. A view that exists is stopped
    // first, so no download goes on behind the popup.
    if (state_.installView) state_.installView->StopAll();
    ShowFatalErrorPopup(error.message, error.code);
  }
}

void RunRequests::PrepareInstallView() {
  if (!state_.installView) {
    // The result is null when the page has no view or one of another type. It is then asked for
    // again on the next call, and callers test it before use.
    state_.installView = boost::dynamic_pointer_cast<InstallView>(pages_.GetView(kInstallPage, true));
  }
  // Reported here because the page stays hidden and does not pass through ShowView, which would
  // otherwise set the id.
  StatImpl::Instance().SetPageId(kInstallPage);
}

void RunRequests::InstallModule(const std::wstring& name) {
  LOG_INST(Info) << L"Install module " << Log::Excerpt(name);
  StatImpl::Instance().SetInstallerMode(kModeModuleRequest);
  PrepareInstallView();
  Options::IOptions& options = TheOptions();
  const tavr::ModulesConfiguration requested = options.GetModuleOfFeature(name);
  // A later request leaves the options alone and hands its module to the running presenter.
  // InstallModules has a flag of its own, so a call of one method does not end the first-call path
  // of the other.
  if (!firstModuleRequest_) {
    LOG_INST(Warning) << L"state_.installView->GetPresenter()->DownloadModulesWithMainWait (1) ! "
                      << Log::Excerpt(name);
    if (state_.installView && requested != tavr::None)
      state_.installView->GetPresenter()->DownloadModulesWithMainWait(flags_wrapper<unsigned>(requested));
    return;
  }
  // Cleared before the checks below, so a first request that fails on a missing frame or an
  // unknown name still counts as the first.
  firstModuleRequest_ = false;
  // Drops the selection made so far; the installed modules are added back further down where they
  // are needed.
  options.ClearModules();
  RemoveTrayIcon(state_);
  state_.requestRun = true;
  options.SetExtraMode(ExtraMode_t::ModuleRequest);
  const std::wstring lowered = Lower(name);
  const std::string parent = options.FindParentModule(winsim::ToUtf8(lowered));
  // A feature is installed through its parent module. If "Convert" is a feature of "main", the
  // lowered name "convert" picks the feature bits while "main" picks the module id; a name without
  // a parent stands for itself.
  const std::wstring module = parent.empty() ? lowered : winsim::FromUtf8(parent);
  const tavr::ModulesConfiguration outOfDate =
      options.GetOutOfDateModules(tavr::Main | tavr::Edit | tavr::OCR, false, false, nullptr, false);
  if (!state_.mainFrame) {
    LOG_INST(Error) << "Install module fail. state_.mainFrame doesn't exists";
    return;
  }
  const tavr::ModulesConfiguration moduleId = GetModuleIdByName(module);
  if (moduleId == tavr::None) {
    LOG_INST(Warning) << L"No module of " << Log::Excerpt(name);
    return;
  }
  const bool mainOutOfDate = (outOfDate & tavr::Main) != tavr::None;
  bool modifyFeatures = false;
  // A feature of an installed main module changes that module's feature bits. Anything else,
  // including such a feature when the main module is missing, selects the whole module.
  if (parent == "main" && IsMainModuleInstalled()) {
    // Tested before the version, so a feature that is present ends the run even if the main module
    // is out of date.
    if (HasMainFeature(InstalledMainProduct(), lowered)) {
      // Nothing to install: a run that has no other work ends here.
      LOG_INST(Info) << L"The feature " << Log::Excerpt(lowered) << L" is already installed";
      state_.mainFrame->Close();
      return;
    }
    // New bits are added to the present ones, so no chosen feature is lost: 0x3 with "convert"
    // becomes 0x400003.
    options.SetMainModuleFeatures(options.GetMainModuleFeatures() | FeatureBitsOf(lowered));
    // An outdated main module is brought up to date together with the installed modules. With a
    // current one the selection is left as it is and only the features change.
    if (mainOutOfDate) {
      options.SetApplyMainModuleFeatures(true);
      options.SetModules(options.GetInstalledModules());
    }
    modifyFeatures = true;
  } else {
    options.SetModules(options.GetInstalledModules() | options.GetModules() | moduleId);
  }
  // The detour is needed only when the files of an existing, outdated main module would be
  // replaced under a running editor. The options set above remain, and the window leaves the tray
  // so that the user can see the page.
  if ((options.GetInstalledModulesAtStart() & tavr::Main) != tavr::None && mainOutOfDate &&
      RunningAppChecker::IsZentiAppRunning()) {
    options.SetAppWasRunning(true);
    RestoreFromTray(state_);
    pages_.ShowView(kCloseAppsPage, true);
    return;
  }
  LOG_INST(Debug) << L"Install module " << Log::Excerpt(module);
  if (state_.installView) {
    // The feature change has an entry point of its own in the view; both ways go on to the tray.
    if (modifyFeatures)
      state_.installView->ModifyModuleFeatures();
    else
      state_.installView->DownloadInstall();
  }
  GoToTray(state_);
  state_.mainFrame->ShowBalloon(Balloon_t::Progress);
}

void RunRequests::InstallModules(const std::string& list) {
  LOG_INST(Debug) << "Install modules " << Log::Excerpt(list);
  StatImpl::Instance().SetInstallerMode(kModeModuleRequest);
  PrepareInstallView();
  Options::IOptions& options = TheOptions();
  // Names resolve from the lowered list: feature names of the map are lower case.
  const std::string lowered = winsim::ToUtf8(Lower(winsim::FromUtf8(list)));
  // Resolved before the first-call test because a later request needs the bits as well.
  const tavr::ModulesConfiguration listBits = options.GetModulesOfFeatures(lowered);
  if (!firstModuleListRequest_) {
    LOG_INST(Warning) << "state_.installView->GetPresenter()->DownloadModulesWithMainWait (2) ! "
                      << Log::Excerpt(list);
    if (state_.installView && listBits != tavr::None)
      state_.installView->GetPresenter()->DownloadModulesWithMainWait(flags_wrapper<unsigned>(listBits));
    return;
  }
  // Cleared before the checks, as in InstallModule, so a list without a known module also uses up
  // the first call.
  firstModuleListRequest_ = false;
  options.ClearModules();
  state_.requestRun = true;
  options.SetExtraMode(ExtraMode_t::ModuleRequest);
  if (!state_.mainFrame) {
    LOG_INST(Error) << "Install module fail. state_.mainFrame doesn't exists";
    return;
  }
  if (listBits == tavr::None) {
    LOG_INST(Warning) << "No module of " << Log::Excerpt(list);
    return;
  }
  // Read after ClearModules, so it holds what is installed plus whatever the options still select,
  // and not an earlier request.
  const tavr::ModulesConfiguration modules = options.GetInstalledModules() | options.GetModules();
  const tavr::ModulesConfiguration atStart = options.GetInstalledModulesAtStart();
  const tavr::ModulesConfiguration outOfDate =
      options.GetOutOfDateModules(tavr::Main | tavr::Edit | tavr::OCR, false, false, nullptr, false);
  const bool mainOutOfDate = (outOfDate & tavr::Main) != tavr::None;
  if ((atStart & tavr::Main) != tavr::None && mainOutOfDate && RunningAppChecker::IsZentiAppRunning()) {
    options.SetAppWasRunning(true);
    RestoreFromTray(state_);
    pages_.ShowView(kCloseAppsPage, true);
    return;
  }
  // Feature bits matter here only if the list touches a main module that was present at the start.
  // A new main module is installed by the selection below.
  if ((listBits & atStart & tavr::Main) != tavr::None) {
    const FeatureBits before = options.GetMainModuleFeatures();
    FeatureBits features = before;
    const MsiProduct main = InstalledMainProduct();
    std::vector<std::string> names;
    // Separators are merged, and an empty part from either end is skipped in the loop. A repeated
    // name does no harm, since setting a bit twice changes nothing.
    boost::split(names, lowered, boost::is_any_of("\n ,"), boost::token_compress_on);
    for (const std::string& name : names) {
      if (name.empty() || options.FindParentModule(name) != "main") continue;
      const std::wstring wide = winsim::FromUtf8(name);
      // For "create,convert" with only the create feature installed, the first name adds nothing
      // and the second adds 0x400000.
      if (!HasMainFeature(main, wide)) features |= FeatureBitsOf(wide);
    }
    // Options are written only if a bit was really added, so a list of features already present
    // does not ask for a feature change.
    if (features != before) {
      options.SetMainModuleFeatures(features);
      if (!mainOutOfDate) options.SetApplyMainModuleFeatures(true);
    }
  }
  // The installed modules stay in the selection, so the request adds to the product and takes
  // nothing away.
  options.SetModules(modules | listBits);
  LOG_INST(Info) << "Install modules " << Log::Excerpt(lowered);
  if (state_.installView) state_.installView->DownloadInstall();
  GoToTray(state_);
  state_.mainFrame->ShowBalloon(Balloon_t::Progress);
}

void RunRequests::Update(unsigned mode) {
  StatImpl::Instance().SetInstallerMode(kModeUpdateApp);
  Options::IOptions& options = TheOptions();
  if (CommandLine::Instance().HasParam(L"/app-was-running")) options.SetAppWasRunning(true);
  // The two bits are tested one after the other, so with both set (4 + 8 = 12) the later one wins
  // and the application is not started. With neither, the option keeps its value.
  if (mode & kRunAppMode) options.SetRunAppAfterUpdate(true);
  if (mode & kDoNotRunAppMode) options.SetRunAppAfterUpdate(false);
  // Bit 1 or bit 2 sends the request to the auto-update. Mode 5 (1 + 4) asks for the application
  // to be started afterwards and then goes there; mode 4 alone stays on the path with a window.
  // The auto-update takes over before the extra mode and the request flag are touched here.
  if (mode & (kAutoUpdateMode | kForceUpdateMode)) {
    LOG_INST(Info) << "AutoUpdate application ...";
    autoUpdate_.AutoUpdate(mode);
    return;
  }
  LOG_INST(Info) << "Update application ...";
  // The callback renews the detection, so a page shown later does not rely on an answer from
  // before the helpers stopped.
  RunningAppChecker::StopBackgroundApps(options, [this] { detection_.Start(); });
  // Read before it is overwritten, because the switch below decides by what the run was doing when
  // the request came.
  const ExtraMode_t previous = options.GetExtraMode();
  options.SetExtraMode(ExtraMode_t::Update);
  state_.requestRun = true;
  RemoveTrayIcon(state_);
  if (!state_.mainFrame) {
    LOG_INST(Error) << "Update fail. state_.mainFrame doesn't exists";
    // This run will do no update, so the mutex is given back and another process may start one.
    ReleaseUpdateMutex();
    return;
  }
  const tavr::ModulesConfiguration atStart = options.GetInstalledModulesAtStart();
  // Starts from the modules installed when the run began and adds those that
  // MissingModulesToPutBack names for them.
  options.SetModules(atStart | MissingModulesToPutBack(atStart));
  RestoreFromTray(state_);
  // If an installation or update is already under way, a second one is not begun: the user just
  // sees its progress. In the other modes the welcome page opens and the update waits for the user
  // there.
  switch (previous) {
    case ExtraMode_t::Install:
      LOG_INST(Warning) << "Update application failed because it is installing now, Show progress ... ";
      state_.mainFrame->ShowBalloon(Balloon_t::Progress);
      break;
    case ExtraMode_t::Update:
      LOG_INST(Warning) << "Update application failed because it is updating now, Show progress ... ";
      state_.mainFrame->ShowBalloon(Balloon_t::Progress);
      break;
    case ExtraMode_t::AutoUpdate:
      LOG_INST(Warning) << "Update application failed because it is auto-updating now, Show progress ... ";
      state_.mainFrame->ShowBalloon(Balloon_t::Progress);
      break;
    default:
      LOG_INST(Debug) << "Show update welcome ...";
      pages_.ShowView("welcome.htm", true);
  }
}

bool RunRequests::HasFailedWork() {
  // An existing auto-updater alone decides the answer, even if the installation view has failed.
  // With neither of the two, nothing has failed.
  if (state_.autoUpdater) return state_.autoUpdater->IsFailed();
  return state_.installView && state_.installView->GetPresenter()->HasFailed();
}

void RunRequests::RetryInstall() {
  // Does nothing before an installation view exists, and does not restart a failed auto-update.
  if (state_.installView) state_.installView->OnRety();
}

}  // namespace TrelisInstaller
