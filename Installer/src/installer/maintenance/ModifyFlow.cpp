// The modify run: the presenter's life, the worker and the per-module step.
#include <winsim/text.h>

#include "appconfig/AppConfig.h"
#include "config/ModulesInfo.h"
#include "downloader/Downloader.h"
#include "install/MainModuleFeatures.h"
#include "install/UninstallHelper.h"
#include "integration/FeatureMaker.h"
#include "integration/InstalledCopy.h"
#include "l10n/Localizer.h"
#include "l10n/Translated.h"
#include "log/Log.h"
#include "maintenance/MainFrameBalloon.h"
#include "maintenance/ModifyProgressPresenter.h"
#include "msi/MsiErrors.h"
#include "options/OptionsImpl.h"
#include "settings/InstallerSettingsImpl.h"
#include "telemetry/StatImpl.h"
#include "version/RunOutcome.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {

namespace {

// The Main step's texts; Edit's and OCR's are given with their step.
constexpr const wchar_t* kUninstallingMain = L"Uninstalling Main module.";
// Used by the update path in ModifyThread and the modify path in ModifyMain, since both may fetch
// Main's package. These constants hold the untranslated texts, which go through Translated where
// they are shown.
constexpr const wchar_t* kDownloadingMain = L"Downloading Main module.";
constexpr const wchar_t* kUpdatingMain = L"Installing update Main module.";
constexpr const wchar_t* kModifyingMain = L"Modifying Main module.";

}  // namespace

// The callback ignores its number, so it brings nothing to the view; the run reports through
// ShowStatus and ShowPage.
ModifyProgressPresenter::ModifyProgressPresenter() : m_MsiInstaller([](int) {}) {}

ModifyProgressPresenter::~ModifyProgressPresenter() = default;

// The presenter must already be owned by a shared_ptr, or shared_from_this throws. The pointer
// captured for the worker keeps the presenter alive while ModifyThread uses it.
void ModifyProgressPresenter::StartModifyThread() {
  if (m_Worker.IsRunning()) {
    LOG_INST(Warning) << "The modification is running already: the start is refused";
    return;
  }
  {
    std::lock_guard lock(downloaderLock_);
    // Cleared before the worker starts: done later, the reset could wipe out a Stop meant for this
    // run.
    m_Cancel = false;
  }
  m_MsiInstaller.ClearCancel();
  m_Worker.Start([self = shared_from_this()] { self->ModifyThread(); }, "The modification");
}

void ModifyProgressPresenter::Stop() {
  LOG_INST(Debug) << "Stopping the modification ...";
  {
    std::lock_guard lock(downloaderLock_);
    // The flag covers the gaps between steps, when there is no download or install to cancel; the
    // steps test it before going on.
    m_Cancel = true;
    if (m_Downloader) m_Downloader->Cancel();
  }
  m_MsiInstaller.Cancel();
  m_Worker.StopWithin(kStopWaitMs);
}

// Creates the downloader for one fetch and publishes it in m_Downloader, where Stop can reach it
// from another thread.
std::shared_ptr<Downloader> ModifyProgressPresenter::NewDownloader(const std::string& url) {
  auto downloader = std::make_shared<Downloader>(
      url, [](unsigned, double, double) {}, Options::OptionsImpl::Instance().CreateHttpSettings());
  std::lock_guard lock(downloaderLock_);
  m_Downloader = downloader;
  // A Stop that ran before this lock was taken could not see the new downloader but left m_Cancel
  // set, so the cancel is passed on here. A later Stop finds the downloader in m_Downloader.
  if (m_Cancel) downloader->Cancel();
  return downloader;
}

// Clears the view only if it is still the current one, so a late detach by an old view leaves its
// successor in place. ShowStatus and ShowPage hold the same lock during their calls, so neither is
// still using the view once this returns.
void ModifyProgressPresenter::DetachView(IModifyProgressView* view) {
  std::lock_guard lock(viewLock_);
  if (GetView() == view) SetView(nullptr);
}

void ModifyProgressPresenter::ShowStatus(const std::wstring& text) {
  std::lock_guard lock(viewLock_);
  if (IModifyProgressView* view = GetView()) view->SetInstallingText(text);
}

void ModifyProgressPresenter::ShowPage(const std::string& page) {
  std::lock_guard lock(viewLock_);
  if (IModifyProgressView* view = GetView()) view->ShowPage(page);
}

// Settles Main first, then Edit and OCR, and turns whatever is thrown on the way into an exit code
// for EndRun.
InstallerExitCode ModifyProgressPresenter::ModifyThread() {
  InstallerExitCode result = InstallerExitCode::Unknown;
  try {
    CopyRegApplication(false);
    boost::this_thread::interruption_point();
    auto& options = Options::OptionsImpl::Instance();
    // The sets are read once, before anything changes, so the later steps decide from the state at
    // the start and not from what earlier steps have installed or removed.
    sets_.installedAtStart = options.GetInstalledModulesAtStart();
    sets_.selected = options.GetModules();
    const unsigned outOfDate = options.GetOutOfDateModules(
        static_cast<tavr::ModulesConfiguration>(tavr::Main | tavr::Edit | tavr::OCR), false, false, nullptr,
        false);
    // A failed query counts as nothing out of date, even if module bits came with the failure bit:
    // OutOfDateFailed | Edit becomes 0. Installed modules that stay selected then take the modify
    // path, not the update path.
    sets_.outOfDate = (outOfDate & Options::OutOfDateFailed) ? 0u : outOfDate;
    WebDownloaderData::Instance().SetAppVersion(options.GetAppVersion().ToWString());

    const bool mainSelected = (sets_.selected & tavr::Main) != 0;
    bool mainDone = false;
    // mainDone stays false in this branch, yet Edit and OCR still get their turn, because it is
    // asked for only when Main is selected. If the removal throws, they are skipped.
    if (!mainSelected && (sets_.installedAtStart & tavr::Main)) {
      LOG_INST(Debug) << "Uninstalling Main module ...";
      ShowStatus(Translated(kUninstallingMain));
      StopTesselService();
      const ModuleInfo& main = GetModulesInfo().at(tavr::Main);
      const auto removed =
          UninstallHelper::UninstallModuleByUpgradeCodes(main.x86UpgradeCode, main.x64UpgradeCode);
      StatImpl::Instance().AppendUninstalledModule(main.name, removed.productVersion, removed.upgradeCode,
                                                   removed.productCode, L"");
    } else if (mainSelected && (sets_.outOfDate & tavr::Main)) {
      LOG_INST(Debug) << "Main module is out of date, download and install it ...";
      result = DownloadAndInstall(tavr::Main, L"REMOVE_APP_CONFIG=0", Translated(kDownloadingMain),
                                  Translated(kUpdatingMain));
      mainDone = IsSuccessExitCode(result);
      if (mainDone) RestoreShortcuts();
    } else if (mainSelected) {
      result = ModifyMain();
      mainDone = IsSuccessExitCode(result);
    }

    // A selected Main that failed keeps its result; Edit and OCR wait for it.
    if (!mainSelected || mainDone) result = ModifyChildModules();
  } catch (const boost::thread_interrupted&) {
    LOG_INST(Warning) << "The modification was stopped";
    // boost::thread_interrupted does not derive from std::exception; without its own clause it
    // would reach the last one and end as Unknown.
    result = InstallerExitCode::Cancel;
  } catch (const MSIInstaller::MsiBaseException& e) {
    LOG_INST(Error) << "The modification failed: " << e.what();
    result = InstallerExitCode::InstallModuleFail;
  } catch (const std::exception& e) {
    LOG_INST(Error) << "The modification failed: " << e.what();
    result = InstallerExitCode::InstallModuleFail;
  } catch (...) {
    LOG_INST(Error) << "The modification failed: Unknown error!";
    result = InstallerExitCode::Unknown;
  }
  // Stands after the handlers so that finished, failed and interrupted runs are all settled and
  // shown to the user.
  EndRun(result);
  return result;
}

// Changes a Main module that needs no update: gets its package, applies the chosen features, then
// restores shortcuts and saves the configuration. Cancel is tested between steps, and work already
// done is not rolled back here.
InstallerExitCode ModifyProgressPresenter::ModifyMain() {
  LOG_INST(Debug) << "Modifying Main module ...";
  ShowStatus(Translated(kModifyingMain));
  // Held while the features change, which may read it.
  std::optional<HeldPackage> package;
  LOG_INST(Debug) << "Downloading Main module ...";
  const InstallerExitCode fetched = Download(tavr::Main, package, Translated(kDownloadingMain));
  if (!IsSuccessExitCode(fetched)) return fetched;
  if (m_Cancel) return InstallerExitCode::Cancel;
  LOG_INST(Debug) << "Modifying Main module features ...";
  const InstallerExitCode features = ApplyMainModuleFeatures(Options::OptionsImpl::Instance());
  if (features != InstallerExitCode::Success) {
    // Recorded with the features' own code; EndRun adds its general error only when none is set
    // yet.
    StatImpl::Instance().SetInstallerError(
        features == InstallerExitCode::Cancel ? L"Modify modules cancelled." : L"Modify modules error.",
        static_cast<int>(features));
    return features;
  }
  if (m_Cancel) return InstallerExitCode::Cancel;
  LOG_INST(Debug) << "Installing shortcuts ...";
  RestoreShortcuts();
  LOG_INST(Debug) << "Saving app-config.json ...";
  SaveAppConfig(InstallerSettingsImpl::Instance(), Options::OptionsImpl::Instance(), false);
  if (m_Cancel) return InstallerExitCode::Cancel;
  return InstallerExitCode::InstallModuleSuccess;
}

// Edit comes before OCR, and an Edit that fails or is cancelled ends the run with its result,
// leaving OCR untouched.
InstallerExitCode ModifyProgressPresenter::ModifyChildModules() {
  if (m_Cancel) return InstallerExitCode::Cancel;
  const InstallerExitCode edit = ModifyModule(
      tavr::Edit, Translated(L"Uninstalling Edit and related modules."),
      Translated(L"Downloading Edit and related modules."),
      Translated(L"Installing Edit and related modules."), Translated(L"Modifying Edit and related modules."),
      Translated(L"Installing update Edit and related modules."));
  if (!IsSuccessExitCode(edit)) return edit;
  if (m_Cancel) return InstallerExitCode::Cancel;
  const InstallerExitCode ocr =
      ModifyModule(tavr::OCR, Translated(L"Uninstalling OCR module."), Translated(L"Downloading OCR module."),
                   Translated(L"Installing OCR module."), Translated(L"Modifying OCR module."),
                   Translated(L"Installing update OCR module."));
  // A cancel that arrived during the OCR step turns its success into Cancel, while a failure keeps
  // its own code.
  return IsSuccessExitCode(ocr) && m_Cancel ? InstallerExitCode::Cancel : ocr;
}

// Picks the step from the sets taken at the start. For Edit installed at start: selected and out
// of date means an update, selected and current means its package is fetched or confirmed, not
// selected means removal. If it was not installed, selected means a fresh install and otherwise
// nothing happens.
InstallerExitCode ModifyProgressPresenter::ModifyModule(
    tavr::ModulesConfiguration module, const std::wstring& uninstallText, const std::wstring& downloadText,
    const std::wstring& installText, const std::wstring& modifyText, const std::wstring& updateText) {
  const ModuleInfo& info = GetModulesInfo().at(module);
  const bool installed = (sets_.installedAtStart & module) != 0;
  const bool selected = (sets_.selected & module) != 0;
  if (installed && selected && (sets_.outOfDate & module)) {
    LOG_INST(Debug) << L"DownloadAndInstall " << info.name << L" ...";
    return DownloadAndInstall(module, L"", downloadText, updateText);
  }
  if (installed && selected) {
    ShowStatus(modifyText);
    LOG_INST(Debug) << L"Download " << info.name << L" ...";
    std::optional<HeldPackage> package;
    // No install follows: Download makes sure a checked package is there and records its path. The
    // hold on it ends when this function returns.
    return Download(module, package, downloadText);
  }
  if (installed) {
    LOG_INST(Debug) << L"Uninstalling " << info.name << L" ...";
    ShowStatus(uninstallText);
    const auto removed =
        UninstallHelper::UninstallModuleByUpgradeCodes(info.x86UpgradeCode, info.x64UpgradeCode);
    LOG_INST(Debug) << L"Uninstaled " << info.name << L" v." << removed.productVersion;
    StatImpl::Instance().AppendUninstalledModule(info.name, removed.productVersion, removed.upgradeCode,
                                                 removed.productCode, L"");
    return InstallerExitCode::Success;
  }
  if (selected) {
    LOG_INST(Debug) << L"DownloadAndInstall " << info.name << L" ...";
    return DownloadAndInstall(module, L"", downloadText, installText);
  }
  LOG_INST(Debug) << L"Nothing to do with module " << info.name << L", skip it";
  return InstallerExitCode::Success;
}

// Closes the run. Success leads to the finished page; anything else is settled with its code,
// recorded as an error if none is set, and shown as a balloon.
void ModifyProgressPresenter::EndRun(InstallerExitCode result) {
  LOG_INST(Debug) << "Modify result: " << static_cast<int>(result);
  if (IsSuccessExitCode(result)) {
    try {
      SetEstimatedSizeOfApp();
      // Success codes are settled as plain Success, so an InstallModuleSuccess from the last
      // module is not passed on as such.
      SettleRunOutcome(InstallerExitCode::Success);
      ShowPage("modyfing-finished.htm");
      return;
    } catch (const std::exception& e) {
      LOG_INST(Error) << "The modification failed: " << e.what();
      // Falls through to the failure path below, so a run whose modules all succeeded still ends
      // as failed if its closing steps throw.
      result = InstallerExitCode::InstallModuleFail;
    }
  }
  SettleRunOutcome(result);
  if (!StatImpl::Instance().HasInstallerError())
    StatImpl::Instance().SetInstallerError(
        result == InstallerExitCode::Cancel ? L"Modify modules cancelled." : L"Modify modules error.",
        static_cast<int>(result));
  // Cancel shows as Interrupted; every other code that gets here, Unknown included, shows as
  // Failed.
  ShowMainFrameBalloon(result == InstallerExitCode::Cancel ? Balloon_t::Interrupted : Balloon_t::Failed);
}

}  // namespace TrelisInstaller
