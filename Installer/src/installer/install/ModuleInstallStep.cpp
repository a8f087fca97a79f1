// The step that turns one verified module package into an installed module,
// with its companions: marking a module installed, pausing the running
// install and counting the failed modules.

#include <winsim/files.h>
#include <winsim/sync.h>
#include <winsim/text.h>

#include "appconfig/AppConfig.h"
#include "appconfig/InstalledState.h"
#include "cache/CachedPackages.h"
#include "cache/HeldPackage.h"
#include "config/ModulesInfo.h"
#include "downloader/Downloader.h"
#include "install/ChildModulesReplacement.h"
#include "install/CountGuard.h"
#include "install/InstallPresenter.h"
#include "install/MsiErrorTexts.h"
#include "install/MsiInstaller.h"
#include "integration/FeatureMaker.h"
#include "l10n/Localizer.h"
#include "log/Log.h"
#include "msi/MsiErrors.h"
#include "msi/ProductQueries.h"
#include "options/ModulesToPutBack.h"
#include "options/OptionsImpl.h"
#include "os/OsVersion.h"
#include "pages/IMainFarme.h"
#include "removal/PrevProductRemover.h"
#include "settings/InstallerSettingsImpl.h"
#include "telemetry/StatImpl.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {

namespace {

// Whatever is neither Main nor Edit gives InstalledOcr, so a new module needs its own case here.
constexpr int InstalledMode(tavr::ModulesConfiguration module) {
  return module == tavr::Main ? InstalledMain : module == tavr::Edit ? InstalledEdit : InstalledOcr;
}

}  // namespace

// Sets the window's label to a finished install at 100 percent. A run without a main frame skips
// it.
void InstallPresenter::ReportInstalled(tavr::ModulesConfiguration module) {
  const auto frame = host_.getMainFrame();
  if (!frame) return;
  ModeLabelInfo info;
  info.type = InstalledMode(module);
  info.installPercent = 100;
  info.moduleName = __getttext_translate(L"Installed");
  frame->SetCurrentModeLabel(info);
}

// The one place that marks a module installed, whether it was just installed, was there already or
// waits for a restart. It also takes back an earlier failed bit, so a successful retry no longer
// counts as a failure. The notify flag governs only the label in the window.
void InstallPresenter::SetInstalledState(tavr::ModulesConfiguration module, bool notify) {
  const auto& modules = GetModulesInfo();
  const auto it = modules.find(module);
  LOG_INST(Debug) << L"installed: " << (it != modules.end() ? it->second.name : L"");
  ForgetModulesToPutBack(module);
  m_FailedModules.fetch_and(~static_cast<unsigned>(module));
  if (module == tavr::Main) {
    // The flag changes under the lock that DownloadModulesWithMainWait holds while testing it.
    // Otherwise the notification could fall between its test and its wait, and the waiting thread
    // would sleep on.
    boost::lock_guard lock(mainWaitLock_);
    m_MainInstalled = true;
    mainWait_.notify_all();
  }
  if (notify && it != modules.end()) ReportInstalled(module);
}

// Finds the first installer that has started and passes the request to it. Pause is called after
// threadsLock_ is released, so a slow call does not block workers looking up their downloader or
// installer; the shared_ptr keeps the installer alive meanwhile.
void InstallPresenter::PauseActive(bool pause) {
  std::shared_ptr<MsiInstaller> started;
  {
    std::lock_guard lock(threadsLock_);
    for (const auto& [bit, installer] : m_MsiInstallers)
      if (installer->IsStarted()) {
        started = installer;
        break;
      }
  }
  if (!started) return;
  LOG_INST(Debug) << "Pause:" << (pause ? "true" : "false") << " " << started->GetPackagePath();
  started->Pause(pause);
}

// Unlike PauseActive this reaches every downloader, whether it is busy or not. The lock is kept
// throughout, so InitModuleWorkers cannot replace the map during the loop.
void InstallPresenter::PauseDownloads(bool pause) {
  std::lock_guard lock(threadsLock_);
  for (const auto& [bit, downloader] : m_Downloaders) downloader->Pause(pause);
}

int InstallPresenter::GetFailedModulesCount() const {
  // Read once, so the whole loop counts the same state while workers go on changing the bits. With
  // the bits of Main and OCR set the count is 2.
  const unsigned failed = m_FailedModules.load();
  int count = 0;
  for (const auto& [id, info] : GetModulesInfo())
    if ((failed & id) == static_cast<unsigned>(id)) ++count;
  return count;
}

// A property left under a module's name counts as well as a failed bit. StartModule removes the
// property when the module is started again.
bool InstallPresenter::HasFailed() const {
  return GetFailedModulesCount() != 0 || Options::OptionsImpl::Instance().GetPropertyCount() != 0;
}

// HasFailed is asked first, so a recorded result no longer matters once a retry has cleared the
// failure. A failure with no recorded result gives InstallModuleFail, which keeps a failed run
// from ending as Success.
InstallerExitCode InstallPresenter::GetRunResult() const {
  if (!HasFailed()) return InstallerExitCode::Success;
  const InstallerExitCode first = m_FailedResult.load();
  return first == InstallerExitCode::Success ? InstallerExitCode::InstallModuleFail : first;
}

// Success doubles as the mark for nothing recorded, so the exchange works only once: after
// DownloadModuleFail a later InstallModuleFail changes nothing. The exchange then writes the
// stored value into the local variable, which is dropped.
void InstallPresenter::RecordFailedResult(InstallerExitCode result) {
  if (IsSuccessExitCode(result) || result == InstallerExitCode::Cancel) return;
  InstallerExitCode none = InstallerExitCode::Success;
  m_FailedResult.compare_exchange_strong(none, result);
}

// Puts the bookkeeping around RunInstall: the worker count, the statistics row, the first failed
// result and the release of the active bit. The caller must keep the package held until this
// returns. Each return has to call leave, or StartModule would go on refusing the module.
InstallerExitCode InstallPresenter::InstallModule(tavr::ModulesConfiguration module,
                                                  const HeldPackage& package) {
  const std::wstring packagePath = package.path();
  const auto leave = [this, module] { m_ActiveModules.fetch_and(~static_cast<unsigned>(module)); };
  if (m_Cancel) {
    leave();
    return InstallerExitCode::Cancel;
  }
  const std::wstring& name = GetModulesInfo().at(module).name;
  LOG_INST(Info) << L"Installing... " << name << L" " << packagePath;
  CountGuard running(m_RunningWorkers);
  try {
    boost::this_thread::interruption_point();
  } catch (const boost::thread_interrupted&) {
    LOG_INST(Warning) << "thread_interrupted";
    leave();
    return InstallerExitCode::InstallModuleFail;
  }
  const std::uint64_t startTick = GetTickCount();
  Config::FileVersion version;
  std::wstring errorText;
  int errorCode = 0;
  bool success = false;
  // RunInstall turns what the install throws into a result and fills the other arguments, so the
  // statistics and the release of the active bit below also happen after a failure.
  const InstallerExitCode result = RunInstall(module, package, version, errorText, errorCode, success);

  StatImpl::Instance().AppendInstallModule(success, name, version, packagePath, GetModuleUpgradeCode(module),
                                           startTick, errorText, errorCode);
  RecordFailedResult(result);
  leave();
  // A text does not mean failure: an already installed version or a pending restart sets one
  // together with success, and is logged as a warning only.
  if (!errorText.empty()) {
    if (success)
      LOG_INST(Warning) << L"Install ended with: " << errorText;
    else
      LOG_INST(Error) << L"Install failed with error: " << errorText;
  }
  auto& options = Options::OptionsImpl::Instance();
  if (!IsSuccessExitCode(result) &&
      (options.GetExtraMode() != Options::ExtraMode_t::Install || module == tavr::Main))
    StatImpl::Instance().SetInstallerError(
        result == InstallerExitCode::Cancel ? L"Install modules cancelled." : L"Install modules error.",
        static_cast<int>(result));
  // RunInstall also gives InstallModuleSuccess when the same or a newer main module was already
  // there and when a restart is pending, so the earlier editions are removed in those cases too.
  if (module == tavr::Main) {
    ReportInstalled(tavr::Main);
    // Earlier editions go only once the new main module is in place.
    if (result == InstallerExitCode::InstallModuleSuccess) GetPrevProductRemover().Uninstall();
  }
  return result;
}

// Checks the package, prepares the system and runs the Windows Installer, turning every outcome
// into a result. Failures go through the fail lambda, which sets the failed bit and the property;
// cancels do not, so they leave no mark on the module.
InstallerExitCode InstallPresenter::RunInstall(tavr::ModulesConfiguration module, const HeldPackage& package,
                                               Config::FileVersion& version, std::wstring& errorText,
                                               int& errorCode, bool& success) {
  const std::wstring& name = GetModulesInfo().at(module).name;
  const std::wstring packagePath = package.path();
  // The Windows Installer reads the package by its path: each read first makes sure the path still leads
  // to the package held.
  const auto stillAtPath = [&package] {
    if (package.StillAtPath()) return;
    LOG_INST(Error) << L"The path " << package.path() << L" no longer leads to the package checked";
    throw MSIInstaller::MsiCustomError_SignatureInvalid(false);
  };
  auto& options = Options::OptionsImpl::Instance();
  auto& settings = InstallerSettingsImpl::Instance();
  // This and children stand outside the try block because they are needed after an exception: the
  // folder for the custom error's message, the children for putting removed modules back.
  std::wstring installFolder;
  ChildModulesReplacement children;
  InstallerExitCode result = InstallerExitCode::InstallModuleFail;
  // Keeps two texts apart: one goes to the statistics and the log through errorText, the other
  // becomes the property shown for the module.
  const auto fail = [&](int code, const std::wstring& text, const std::wstring& userText) {
    errorCode = code;
    errorText = text;
    m_FailedModules.fetch_or(module);
    options.SetProperty(name, userText);
    if (module == tavr::Main) m_MainInstalled = false;
  };
  try {
    // The error thrown here ends in the MsiError handler's last branch, as code 3 is none of the
    // codes treated specially there, and so counts as a failed install.
    if (!PathFileExistsW(packagePath.c_str())) {
      if (module == tavr::Main) m_MainInstalled = false;
      throw MSIInstaller::MsiError(3, MSIInstaller::ErrorCodeToText(3));
    }
    if (module == tavr::Main) CleanupCachedMsiPackages(packagePath);
    // The package's signature was checked through the handle held since, which lets nobody write it.
    stillAtPath();
    // Nothing is installed in this case, yet it counts as success; code and text only tell the
    // statistics why. Returning from here skips the restore at the end, which is fine because no
    // child module has been removed yet.
    if (IsSameOrNewerModuleInstalled(module, packagePath)) {
      LOG_INST(Warning) << L"The current version or the newer one is already installed: " << name;
      SetInstalledState(module, true);
      errorCode = 16202;
      errorText = winsim::FromUtf8(MSIInstaller::MsiCustomError_AlreadyInstalled().what());
      success = true;
      return InstallerExitCode::InstallModuleSuccess;
    }
    if (module != tavr::Main) {
      // A companion needs the main module, and either the x86 or the x64 edition will do.
      const ModuleInfo& main = GetModulesInfo().at(tavr::Main);
      if (!IsUpgradeCodeInstalled(main.x86UpgradeCode) && !IsUpgradeCodeInstalled(main.x64UpgradeCode))
        throw MSIInstaller::MsiCustomError_MainNotInstalled();
    }
    const bool restartManager = OsVersion::Instance().GetVersion() >= 10;
    if (module == tavr::Main) StopTesselService();
    stillAtPath();
    PropertyMap properties = options.GetMsiPropertiesForModule(name, package.tables().features);
    installFolder = properties[L"INSTALL_FOLDER"];
    std::shared_ptr<MsiInstaller> installer;
    {
      // The copy taken under the lock keeps this installer alive if InitModuleWorkers swaps the
      // map while the install runs.
      std::lock_guard lock(threadsLock_);
      if (const auto it = m_MsiInstallers.find(module); it != m_MsiInstallers.end()) installer = it->second;
    }
    if (!installer) throw std::runtime_error("No Windows Installer driver for the module");
    stillAtPath();
    if (!options.IsPackageVersionAcceptable(packagePath))
      throw MSIInstaller::MsiCustomError_VersionMismatch();
    // The last exit for a cancel before child modules are removed. It bypasses the restore at the
    // end, so it has to stay ahead of RemoveOutOfDate.
    if (m_Cancel) return InstallerExitCode::Cancel;
    // The package passed every check: out-of-date children go right before it.
    if (module == tavr::Main && (options.GetOutOfDateModules(static_cast<tavr::ModulesConfiguration>(
                                                                 tavr::Main | tavr::Edit | tavr::OCR),
                                                             false, false, nullptr, false) &
                                 tavr::Main))
      children.RemoveOutOfDate(options);
    LOG_INST(Debug) << L"Install begin: " << name;
    // The log is named after the package: D:\pkg\main-5.3.msi gives main-5.3.msi and then
    // main-5.3, as only the last dot counts. A path with no separator is used whole, since npos
    // plus one is zero.
    const std::wstring fileName = packagePath.substr(packagePath.find_last_of(L"\\/") + 1);
    MsiInstaller::EnableMSILog(fileName.substr(0, fileName.rfind(L'.')));
    LOG_INST(Debug) << L"Saving app-config.json and add task ...";
    SaveAppConfigAndAddTask();
    stillAtPath();
    success = installer->Install(winsim::ToUtf8(packagePath), properties, restartManager);
    LOG_INST(Debug) << L"install " << name << L" result:" << (success ? 1 : 0);
    if (success) {
      result = InstallerExitCode::InstallModuleSuccess;
      if (module == tavr::Main && options.GetExtraMode() == Options::ExtraMode_t::Update) {
        LOG_INST(Debug) << "Saving app-config.json on ExtraMode_t::Update ...";
        SaveAppConfigOnUpdate(settings, options, false);
      }
      SaveDriveProperties(options, name);
      RegisterApplication(packagePath, version);
      // Comes after the registration because, for the main module, it wakes the thread in
      // DownloadModulesWithMainWait.
      SetInstalledState(module, true);
      if (module == tavr::Main) GotoSilentMode();
      LOG_INST(Debug) << L"Install end: " << name;
    } else {
      // A false return can mean a cancel or a refusal. Only the refusal is marked as a failure of
      // the module.
      result =
          installer->IsCancelPending() ? InstallerExitCode::Cancel : InstallerExitCode::InstallModuleFail;
      if (result == InstallerExitCode::InstallModuleFail)
        fail(static_cast<int>(result), L"The install was refused.", L"The install was refused.");
    }
  } catch (const MSIInstaller::MsiCustomError_Warning& e) {
    // The warning's own text goes to the user unchanged, without CustomErrorMessage, but the
    // module still counts as failed.
    LOG_INST(Warning) << e.what();
    errorCode = e.GetCode();
    errorText = winsim::FromUtf8(e.what());
    fail(errorCode, errorText, errorText);
    result = InstallerExitCode::InstallModuleFail;
  } catch (const MSIInstaller::MsiCustomError& e) {
    const std::wstring message = CustomErrorMessage(e, installFolder);
    LOG_INST(Error) << L"Failed to install " << name << L": " << e.what();
    LOG_INST(Error) << message;
    fail(e.GetCode(), winsim::FromUtf8(e.what()), message);
    result = InstallerExitCode::InstallModuleFail;
  } catch (const MSIInstaller::MsiError& e) {
    const int code = e.GetCode();
    errorCode = code;
    // Code 1602 is the Windows Installer's report of a cancel by the user, so fail is not called
    // and the module gets no failed bit.
    if (code == 1602) {
      LOG_INST(Warning) << e.what();
      errorText = MsiCodeText(L"MSI Warning %d: ", code, 1033);
      result = InstallerExitCode::Cancel;
    } else if (code == 3010 || code == 3011) {
      // Installed; a restart completes it.
      success = true;
      // Install threw instead of returning true, so the success branch was never reached and its
      // bookkeeping is done here. A change to one of the two places usually concerns the other.
      result = InstallerExitCode::InstallModuleSuccess;
      errorText = MsiCodeText(L"MSI Warning %d: ", code, 1033);
      SaveDriveProperties(options, name);
      LOG_INST(Debug) << "Saving app-config.json on update ...";
      SaveAppConfigOnUpdate(settings, options, false);
      const ModuleInfo& main = GetModulesInfo().at(tavr::Main);
      // The x86 edition is asked first; a default version is taken as not found, and the x64
      // edition is asked instead.
      Config::FileVersion mainVersion = MsiProduct(main.x86UpgradeCode).GetProductVersion();
      if (mainVersion == Config::FileVersion())
        mainVersion = MsiProduct(main.x64UpgradeCode).GetProductVersion();
      WebDownloaderData::Instance().SetAppVersion(mainVersion.ToWString());
      LOG_INST(Warning) << L"After error ERROR_SUCCESS_REBOOT_REQUIRED (3010). Set App Version ="
                        << WebDownloaderData::Instance().GetAppVersion() << L" Done!";
      RegisterApplication(packagePath, version);
      SetInstalledState(module, true);
    } else {
      LOG_INST(Error) << L"Failed to install " << name << L": " << e.what();
      const std::wstring user = MsiCodeText(__getttext_translate(L"MSI Error %d: "), code, 0x400);
      fail(code, MsiCodeText(L"MSI Error %d: ", code, 1033), user);
      result = InstallerExitCode::InstallModuleFail;
    }
  } catch (const boost::thread_interrupted&) {
    // Shares code 16212 with the unknown exception below, so only the text tells them apart.
    // Unlike in the download worker, an interruption here marks the module failed.
    LOG_INST(Error) << L"Installing module " << name << L" failed: interrupted";
    fail(16212, L"Interrupted", L"Interrupted");
    result = InstallerExitCode::InstallModuleFail;
  } catch (const std::exception& e) {
    LOG_INST(Error) << L"Installing module " << name << L" failed: " << e.what();
    fail(16211, winsim::FromUtf8(e.what()), winsim::FromUtf8(e.what()));
    result = InstallerExitCode::InstallModuleFail;
  } catch (...) {
    LOG_INST(Error) << L"Installing module " << name << L" failed: Unknown error!";
    fail(16212, L"Unknown error!", L"Unknown error!");
    result = InstallerExitCode::InstallModuleFail;
  }
  // The children removed for a main module that did not install come back.
  if (!children.Removed().empty() && result != InstallerExitCode::InstallModuleSuccess)
    for (const std::wstring& lost : children.Restore(options))
      m_FailedModules.fetch_or(GetModuleIdByName(lost));
  return result;
}

}  // namespace TrelisInstaller
