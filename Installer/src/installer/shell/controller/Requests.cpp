// The controller's requests: the user's install, and the modules that the
// product's application asks for. They run in the notification area: the
// main window hidden, the tray icon added and the main frame's balloon shown.
#include <algorithm>
#include <cwctype>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include <winsim/text.h>

#include "autoupdate/AutoUpdater.h"
#include "commandline/CommandLine.h"
#include "config/ModulesInfo.h"
#include "controller/ViewHolderImpl.h"
#include "http/Errors.h"
#include "integration/RunningAppChecker.h"
#include "l10n/Localizer.h"
#include "log/Log.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "pages/FatalErrorPopup.h"
#include "pages/IMainFarme.h"
#include "pages/InstallView.h"
#include "pages/Popups.h"
#include "removal/PrevProductRemover.h"
#include "telemetry/StatImpl.h"
#include "update/UpdateMutex.h"
#include "version/InstallerExitCode.h"

using namespace TrelisInstaller;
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
  return false;
}

// The feature bits that asking for the main module's feature `name` adds.
FeatureBits FeatureBitsOf(const std::wstring& name) {
  if (name == L"create") return TheOptions().GetAvailableFeaturesOfCreateModule();
  if (name == L"convert") return kConvertFeature;
  return 0;
}

}  // namespace

void ViewHolderImpl::GoInstall(const std::string& fromPage) {
  LOG_INST(Debug) << "Go Install, from page: " << fromPage;
  if (!m_MainFrame) return;
  m_MainFrame->BeginInvoke([this] {
    IPrevProductRemover& finder = GetPrevProductRemover();
    if (finder.HasProducts() && !finder.IsSelectionConfirmed()) {
      ShowView("remover.htm", true);
    } else {
      DoInstall(true);
    }
  });
}

void ViewHolderImpl::DoInstall(bool checkRunning) {
  LOG_INST(Debug) << "Do Install, checkRunning: " << (checkRunning ? "true" : "false");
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
    if (!m_MainNotInstalled && checkRunning && AreAppsRunning()) {
      ShowView(kCloseAppsPage, true);
      return;
    }
    TheOptions().ReportOptions();
    PrepareInstallView();
    if (m_InstallView) m_InstallView->DownloadInstall();
    GoToTray();
    if (m_MainFrame) m_MainFrame->ShowBalloon(Balloon_t::Progress);
  } catch (const http::rest_error& error) {
    if (m_InstallView) m_InstallView->StopAll();
    ShowFatalErrorPopup(error.message, error.code);
  }
}

void ViewHolderImpl::PrepareInstallView() {
  if (!m_InstallView) {
    const std::lock_guard lock(m_PageMutex);
    m_InstallView = boost::dynamic_pointer_cast<InstallView>(FindOrCreateView(kInstallPage));
    if (m_MainWindow && m_InstallView) m_MainWindow->HideView(m_InstallView);
  }
  StatImpl::Instance().SetPageId(kInstallPage);
}

void ViewHolderImpl::InstallModule(const std::wstring& name) {
  LOG_INST(Info) << L"Install module " << name;
  StatImpl::Instance().SetInstallerMode(kModeModuleRequest);
  PrepareInstallView();
  Options::IOptions& options = TheOptions();
  const tavr::ModulesConfiguration requested = options.GetModuleOfFeature(name);
  if (!m_FirstModuleRequest) {
    LOG_INST(Warning) << L"m_InstallView->GetPresenter()->DownloadModulesWithMainWait (1) ! " << name;
    if (m_InstallView && requested != tavr::None)
      m_InstallView->GetPresenter()->DownloadModulesWithMainWait(flags_wrapper<unsigned>(requested));
    return;
  }
  m_FirstModuleRequest = false;
  options.ClearModules();
  RemoveTrayIcon();
  m_RequestRun = true;
  options.SetExtraMode(ExtraMode_t::ModuleRequest);
  const std::wstring lowered = Lower(name);
  const std::string parent = options.FindParentModule(winsim::ToUtf8(lowered));
  const std::wstring module = parent.empty() ? lowered : winsim::FromUtf8(parent);
  const tavr::ModulesConfiguration outOfDate =
      options.GetOutOfDateModules(tavr::Main | tavr::Edit | tavr::OCR, false, false, nullptr, false);
  if (!m_MainFrame) {
    LOG_INST(Error) << "Install module fail. m_MainFrame doesn't exists";
    return;
  }
  const tavr::ModulesConfiguration moduleId = GetModuleIdByName(module);
  if (moduleId == tavr::None) {
    LOG_INST(Warning) << L"No module of " << name;
    return;
  }
  const bool mainOutOfDate = (outOfDate & tavr::Main) != tavr::None;
  bool modifyFeatures = false;
  if (parent == "main" && IsMainModuleInstalled()) {
    if (HasMainFeature(InstalledMainProduct(), lowered)) {
      // Nothing to install: a run that has no other work ends here.
      LOG_INST(Info) << L"The feature " << lowered << L" is already installed";
      m_MainFrame->Close();
      return;
    }
    options.SetMainModuleFeatures(options.GetMainModuleFeatures() | FeatureBitsOf(lowered));
    if (mainOutOfDate) {
      options.SetApplyMainModuleFeatures(true);
      options.SetModules(options.GetInstalledModules());
    }
    modifyFeatures = true;
  } else {
    options.SetModules(options.GetInstalledModules() | options.GetModules() | moduleId);
  }
  if ((options.GetInstalledModulesAtStart() & tavr::Main) != tavr::None && mainOutOfDate &&
      RunningAppChecker::IsZentiAppRunning()) {
    options.SetAppWasRunning(true);
    RestoreFromTray();
    ShowView(kCloseAppsPage, true);
    return;
  }
  LOG_INST(Debug) << L"Install module " << module;
  if (m_InstallView) {
    if (modifyFeatures)
      m_InstallView->ModifyModuleFeatures();
    else
      m_InstallView->DownloadInstall();
  }
  GoToTray();
  m_MainFrame->ShowBalloon(Balloon_t::Progress);
}

void ViewHolderImpl::InstallModules(const std::string& list) {
  LOG_INST(Debug) << "Install modules " << list;
  StatImpl::Instance().SetInstallerMode(kModeModuleRequest);
  PrepareInstallView();
  Options::IOptions& options = TheOptions();
  // Names resolve from the lowered list: feature names of the map are lower case.
  const std::string lowered = winsim::ToUtf8(Lower(winsim::FromUtf8(list)));
  const tavr::ModulesConfiguration listBits = options.GetModulesOfFeatures(lowered);
  if (!m_FirstModuleListRequest) {
    LOG_INST(Warning) << "m_InstallView->GetPresenter()->DownloadModulesWithMainWait (2) ! " << list;
    if (m_InstallView && listBits != tavr::None)
      m_InstallView->GetPresenter()->DownloadModulesWithMainWait(flags_wrapper<unsigned>(listBits));
    return;
  }
  m_FirstModuleListRequest = false;
  options.ClearModules();
  m_RequestRun = true;
  options.SetExtraMode(ExtraMode_t::ModuleRequest);
  if (!m_MainFrame) {
    LOG_INST(Error) << "Install module fail. m_MainFrame doesn't exists";
    return;
  }
  if (listBits == tavr::None) {
    LOG_INST(Warning) << "No module of " << list;
    return;
  }
  const tavr::ModulesConfiguration modules = options.GetInstalledModules() | options.GetModules();
  const tavr::ModulesConfiguration atStart = options.GetInstalledModulesAtStart();
  const tavr::ModulesConfiguration outOfDate =
      options.GetOutOfDateModules(tavr::Main | tavr::Edit | tavr::OCR, false, false, nullptr, false);
  const bool mainOutOfDate = (outOfDate & tavr::Main) != tavr::None;
  if ((atStart & tavr::Main) != tavr::None && mainOutOfDate && RunningAppChecker::IsZentiAppRunning()) {
    options.SetAppWasRunning(true);
    RestoreFromTray();
    ShowView(kCloseAppsPage, true);
    return;
  }
  if ((listBits & atStart & tavr::Main) != tavr::None) {
    const FeatureBits before = options.GetMainModuleFeatures();
    FeatureBits features = before;
    const MsiProduct main = InstalledMainProduct();
    std::vector<std::string> names;
    boost::split(names, lowered, boost::is_any_of("\n ,"), boost::token_compress_on);
    for (const std::string& name : names) {
      if (name.empty() || options.FindParentModule(name) != "main") continue;
      const std::wstring wide = winsim::FromUtf8(name);
      if (!HasMainFeature(main, wide)) features |= FeatureBitsOf(wide);
    }
    if (features != before) {
      options.SetMainModuleFeatures(features);
      if (!mainOutOfDate) options.SetApplyMainModuleFeatures(true);
    }
  }
  options.SetModules(modules | listBits);
  LOG_INST(Info) << "Install modules " << lowered;
  if (m_InstallView) m_InstallView->DownloadInstall();
  GoToTray();
  m_MainFrame->ShowBalloon(Balloon_t::Progress);
}

void ViewHolderImpl::Update(unsigned mode) {
  StatImpl::Instance().SetInstallerMode(kModeUpdateApp);
  Options::IOptions& options = TheOptions();
  if (CommandLine::Instance().HasParam(L"/app-was-running")) options.SetAppWasRunning(true);
  if (mode & kRunAppMode) options.SetRunAppAfterUpdate(true);
  if (mode & kDoNotRunAppMode) options.SetRunAppAfterUpdate(false);
  if (mode & (kAutoUpdateMode | kForceUpdateMode)) {
    LOG_INST(Info) << "AutoUpdate application ...";
    AutoUpdate(mode);
    return;
  }
  LOG_INST(Info) << "Update application ...";
  RunningAppChecker::StopBackgroundApps(options, [this] { StartFeatureDetection(); });
  const ExtraMode_t previous = options.GetExtraMode();
  options.SetExtraMode(ExtraMode_t::Update);
  m_RequestRun = true;
  RemoveTrayIcon();
  if (!m_MainFrame) {
    LOG_INST(Error) << "Update fail. m_MainFrame doesn't exists";
    ReleaseUpdateMutex();
    return;
  }
  options.SetModules(options.GetInstalledModulesAtStart());
  RestoreFromTray();
  switch (previous) {
    case ExtraMode_t::Install:
      LOG_INST(Warning) << "Update application failed because it is installing now, Show progress ... ";
      m_MainFrame->ShowBalloon(Balloon_t::Progress);
      break;
    case ExtraMode_t::Update:
      LOG_INST(Warning) << "Update application failed because it is updating now, Show progress ... ";
      m_MainFrame->ShowBalloon(Balloon_t::Progress);
      break;
    case ExtraMode_t::AutoUpdate:
      LOG_INST(Warning) << "Update application failed because it is auto-updating now, Show progress ... ";
      m_MainFrame->ShowBalloon(Balloon_t::Progress);
      break;
    default:
      LOG_INST(Debug) << "Show update welcome ...";
      ShowView("welcome.htm", true);
  }
}

bool ViewHolderImpl::HasFailedWork() {
  if (m_AutoUpdater) return m_AutoUpdater->IsFailed();
  return m_InstallView && m_InstallView->GetPresenter()->HasFailed();
}

int ViewHolderImpl::GetRunResult() {
  if (!m_InstallView) return ExitCodeNumber(InstallerExitCode::Success);
  return ExitCodeNumber(m_InstallView->GetPresenter()->GetRunResult());
}

void ViewHolderImpl::RetryInstall() {
  if (m_InstallView) m_InstallView->OnRety();
}
