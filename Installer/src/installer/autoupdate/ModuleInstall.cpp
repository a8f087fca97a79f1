// The install step of the auto-update: the package table installed Main
// first (or Main handed over to the close-applications page while the
// product's applications run), each package checked again before anything
// is removed, the out-of-date children of a new Main replaced around it,
// and each install registered and recorded.
#include <boost/thread/exceptions.hpp>
#include <boost/thread/thread.hpp>

#include <winsim/com.h>
#include <winsim/files.h>
#include <winsim/sync.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "appconfig/AppConfig.h"
#include "appconfig/InstalledState.h"
#include "autoupdate/AutoUpdater.h"
#include "cache/CachedPackages.h"
#include "config/ModulesInfo.h"
#include "install/ChildModulesReplacement.h"
#include "install/InstallPresenter.h"
#include "install/MsiErrorTexts.h"
#include "install/PackageCheck.h"
#include "integration/FeatureMaker.h"
#include "integration/RunningAppChecker.h"
#include "integration/ScheduledTask.h"
#include "l10n/Localizer.h"
#include "log/Log.h"
#include "msi/MsiErrors.h"
#include "msi/ProductQueries.h"
#include "options/ModulesToPutBack.h"
#include "options/OptionsImpl.h"
#include "os/ComInitializer.h"
#include "os/OsVersion.h"
#include "pages/Balloon.h"
#include "pages/IMainFarme.h"
#include "registry/RegistryWrapper.h"
#include "settings/InstallerSettingsImpl.h"
#include "telemetry/StatImpl.h"
#include "version/InstallationRegistryKey.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {

namespace {

// The bits are 1, 2 and 4, so slot 3, which would be Main and Edit together, is never a single
// module and holds 0. OCR, bit 4, gives action 6.
constexpr int kInstallAction[] = {0, 4, 5, 0, 6};  // by module bit: Main 4, Edit 5, OCR 6
// Reported in the statistics when an install ends without a code of its own, as with a missing
// file or a plain exception.
constexpr int kUnknownMsiCode = 16211;

// The installed Main product's version, x86 first.
Config::FileVersion InstalledMainVersion() {
  // A default-constructed version stands for a product not found, which is what sends the query on
  // to the x64 upgrade code.
  const ModuleInfo& main = GetModulesInfo().at(tavr::Main);
  Config::FileVersion version = MsiProduct(main.x86UpgradeCode).GetProductVersion();
  if (version == Config::FileVersion()) version = MsiProduct(main.x64UpgradeCode).GetProductVersion();
  return version;
}

// The installation record names the installed module's package (the
// replacement of out-of-date children removed it with the old module), and
// the module is back.
void Record(tavr::ModulesConfiguration module, const std::wstring& packagePath) {
  // The module leaves the put-back list only after its package is recorded. One whose install
  // never gets here stays listed.
  RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(),
                              GetModulesInfo().at(module).name, packagePath);
  ForgetModulesToPutBack(module);
}

// The modules of the package table other than Main.
tavr::ModulesConfiguration ChildrenOf(const AutoUpdater::PackageTable& packages) {
  tavr::ModulesConfiguration children = tavr::None;
  for (const auto& [module, package] : packages)
    if (module != tavr::Main) children |= module;
  return children;
}

}  // namespace

// Each module gets a driver of its own, because the progress callback is bound to one action
// number.
void AutoUpdater::NewInstaller(int action) {
  SetInstaller(std::make_shared<MsiInstaller>(InstallProgress(action)));
}

// Returns a copy of the pointer taken under the lock, so the driver stays alive for the caller
// even if the member is replaced meanwhile.
std::shared_ptr<MsiInstaller> AutoUpdater::CurrentInstaller() {
  std::lock_guard<std::mutex> lock(m_ActiveLock);
  return m_MSIInstaller;
}

// Installs Main through InstallMain, which takes it out of the table, and then whatever is left. A
// Main that fails or is handed over ends the step, while a failed child does not stop the next
// child.
InstallerExitCode AutoUpdater::Install() {
  auto& options = Options::OptionsImpl::Instance();
  // A default version means none was determined; the version texts then keep what they had.
  if (!(m_ProspectiveAppVersion == Config::FileVersion())) {
    options.SetAppVersionText(m_ProspectiveAppVersion.ToWString());
    WebDownloaderData::Instance().SetAppVersion(m_ProspectiveAppVersion.ToWString());
    LOG_INST(Debug) << L"Set App Version =" << WebDownloaderData::Instance().GetAppVersion() << L" Done!";
  }
  // Nothing has been changed on the machine yet, so a stop here only marks the run as failed.
  if (m_Stop) {
    m_Failed.exchange(true);
    return InstallerExitCode::Cancel;
  }
  if (const auto main = m_ModulePackages.find(tavr::Main); main != m_ModulePackages.end()) {
    // The new Main's install removes the out-of-date Edit and OCR first: a run ended before their new
    // versions are in leaves them recorded for the next run.
    RecordModulesToPutBack(ChildrenOf(m_ModulePackages));
    // InstallMain may erase this table entry, so the iterator must not be used after the call.
    // Returning on any other result keeps Edit and OCR from being installed beside a Main that did
    // not go in.
    const InstallerExitCode result = InstallMain(main->second);
    if (result != InstallerExitCode::InstallModuleSuccess) return result;
  }
  InstallerExitCode result = InstallerExitCode::InstallModuleSuccess;
  for (auto& [module, package] : m_ModulePackages) {
    // Asked again before each child, so a stop takes effect between two installs as well. Modules
    // already installed stay installed.
    if (m_Stop) {
      m_Failed.exchange(true);
      return InstallerExitCode::Cancel;
    }
    NewInstaller(kInstallAction[module]);
    const InstallerExitCode installed = InstallFetched(module, package);
    if (installed != InstallerExitCode::InstallModuleSuccess) {
      // The first failure is the one returned: if Edit fails and OCR then succeeds, the result is
      // still Edit's. With no children in the table the loop does nothing and the step counts as a
      // success.
      if (result == InstallerExitCode::InstallModuleSuccess) result = installed;
      m_Failed.exchange(true);
    }
  }
  return result;
}

// Decides between installing Main now and handing it over. A handover returns Cancel with the
// package still in the table; an attempted install removes the entry whatever its result.
InstallerExitCode AutoUpdater::InstallMain(HeldPackage& package) {
  const std::wstring name = GetModulesInfo().at(tavr::Main).name;
  ModeLabelInfo preparing;
  preparing.type = kPreparingMain;
  preparing.downloadPercent = 100;
  preparing.moduleName = name;
  ShowActionProgress(m_Host, preparing);

  // COM stays initialized on the worker until this method returns, which covers the install and
  // the restoring of shortcuts.
  ComInitializer com(COINIT_APARTMENTTHREADED);
  // Must come before the question below, so that applications which can be stopped in the
  // background are not a reason to show the page.
  RunningAppChecker::StopBackgroundApps(Options::OptionsImpl::Instance(), m_Host.restartAppDetection);
  // Only a background run hands Main over, and only if there is a main frame to show the page. In
  // the other cases the install goes ahead even while applications run.
  if (m_Background && m_Host.areAppsRunning()) {
    if (const auto frame = m_Host.getMainFrame()) {
      // Set before the page is requested, so the flag is already true when the GUI thread puts the
      // page up.
      m_CloseApplicationsShown.exchange(true);
      // Off the GUI thread the page is posted, not waited for. The lambda carries its own copy of
      // the host's function, so it does not depend on this object still being there.
      if (frame->InvokeRequired())
        frame->BeginInvoke([show = m_Host.showCloseApplicationsPage] { show(); });
      else
        m_Host.showCloseApplicationsPage();
      // A handover is not a failure although it returns Cancel; this flag and the one set above
      // tell the two apart.
      m_Failed.exchange(false);
      return InstallerExitCode::Cancel;
    }
  }
  NewInstaller(kInstallAction[tavr::Main]);
  const InstallerExitCode result = InstallFetched(tavr::Main, package);
  // Destroys the object that the parameter package refers to, so it must not be touched below. The
  // erase also keeps Install's loop from installing Main a second time.
  m_ModulePackages.erase(tavr::Main);
  if (result == InstallerExitCode::InstallModuleSuccess) {
    RestoreShortcuts();
  } else {
    m_Failed.exchange(true);
  }
  return result;
}

// Adds the cleanup around InstallModule. A fetched package is forgotten after a real failure;
// after Cancel it is kept, since nothing was found wrong with it and a later run can use it
// without a new download.
InstallerExitCode AutoUpdater::InstallFetched(tavr::ModulesConfiguration module, HeldPackage& package) {
  const InstallerExitCode result = InstallModule(module, package);
  package.Release();
  // The hold has to be given up first: the package is released above before Forget gets rid of it.
  // A package that came from the cache has no entry here and is left alone.
  const auto fetched = m_FetchedPackages.find(module);
  if (fetched != m_FetchedPackages.end() && !IsSuccessExitCode(result) && result != InstallerExitCode::Cancel)
    fetched->second.Forget();
  return result;
}

// Goes from checks that change nothing to steps that do: package, installed versions, properties
// and driver first, then the removal of old children, then the install. The outcome is gathered in
// result, errorText and msiCode, which the handlers also fill, so that most paths meet in one
// statistics entry at the end.
InstallerExitCode AutoUpdater::InstallModule(tavr::ModulesConfiguration module, const HeldPackage& package) {
  const std::wstring& name = GetModulesInfo().at(module).name;
  const std::wstring packagePath = package.path();
  // The Windows Installer reads the package by its path: each read first makes sure the path still leads
  // to the package held.
  const auto stillAtPath = [&package] {
    // Holding the file does not by itself prove that its path still names it, so the check is
    // repeated before each later step that opens the package by path. A mismatch is treated like
    // an invalid signature.
    if (package.StillAtPath()) return;
    LOG_INST(Error) << L"The path " << package.path() << L" no longer leads to the package checked";
    throw MSIInstaller::MsiCustomError_SignatureInvalid(false);
  };
  LOG_INST(Info) << L"Installing... " << name << L" " << packagePath;
  // Success here means that no outcome has been set yet. An installed module ends as
  // InstallModuleSuccess, and a plain Success left after the handlers is turned into a failure.
  InstallerExitCode result = InstallerExitCode::Success;
  bool success = false;
  std::wstring errorText;
  int msiCode = kUnknownMsiCode;
  const std::uint64_t start = GetTickCount();
  // Filled once the properties are known and used for the custom error message; it is still empty
  // for errors raised before that.
  std::wstring installFolder;
  Config::FileVersion packageVersion;
  auto& options = Options::OptionsImpl::Instance();
  auto& settings = InstallerSettingsImpl::Instance();
  // Lives outside the try block so that both the interruption handler and the normal end can put
  // back what was removed.
  ChildModulesReplacement children;
  try {
    boost::this_thread::interruption_point();
    // A missing file throws nothing: it goes straight to the statistics as ModuleNotFound, with
    // the unknown code and no text stored for the module.
    if (!PathFileExistsW(packagePath.c_str())) {
      result = InstallerExitCode::ModuleNotFound;
      errorText = L"Invalid msi: " + packagePath;
    } else {
      try {
        if (module == tavr::Main) CleanupCachedMsiPackages(packagePath);
        // Held from its check until it is installed, so the package installed is the package checked.
        LOG_INST(Debug) << L"CheckSignature " << packagePath;
        // Filled by the check; its features are used further down to choose the module's
        // properties.
        PackageTables tables;
        if (const auto fault = CheckModulePackage(package, module, m_ProspectiveAppVersion, &tables)) {
          LOG_INST(Error) << L"The package " << packagePath << L" is not installed: " << fault->text;
          // Faults are reduced to two errors here: code 16201 becomes the signature error and
          // every other code the version mismatch.
          if (fault->code == 16201) throw MSIInstaller::MsiCustomError_SignatureInvalid(false);
          throw MSIInstaller::MsiCustomError_VersionMismatch();
        }
        stillAtPath();
        // An equal version is refused as well as a newer one, so a module that was brought up to
        // date in the meantime is not installed over.
        if (IsSameOrNewerModuleInstalled(module, packagePath)) {
          LOG_INST(Error) << L"Already installed or high: " << name;
          throw MSIInstaller::MsiCustomError_AlreadyInstalled();
        }
        // Edit and OCR need Main, which may be installed under either upgrade code, so both must
        // be absent before the child is refused.
        if (module != tavr::Main) {
          const ModuleInfo& main = GetModulesInfo().at(tavr::Main);
          if (!IsUpgradeCodeInstalled(main.x86UpgradeCode) && !IsUpgradeCodeInstalled(main.x64UpgradeCode))
            throw MSIInstaller::MsiCustomError_MainNotInstalled();
        }
        const bool restartManager = OsVersion::Instance().GetVersion() >= 10;
        if (module == tavr::Main) StopTesselService();
        stillAtPath();
        const PropertyMap properties = options.GetMsiPropertiesForModule(name, tables.features);
        if (const auto folder = properties.find(L"INSTALL_FOLDER"); folder != properties.end())
          installFolder = folder->second;
        const std::shared_ptr<MsiInstaller> installer = CurrentInstaller();
        // No exception is needed here: the failure is set directly and the method goes on to its
        // common end.
        if (!installer) {
          LOG_INST(Error) << L"Cannot create m_MSIInstaller: " << name;
          result = InstallerExitCode::InstallModuleFail;
          errorText = L"Cannot create m_MSIInstaller.";
        } else {
          stillAtPath();
          // Has to come before the children are removed, so that a refused package leaves the
          // installed modules as they were.
          if (!options.IsPackageVersionAcceptable(packagePath))
            throw MSIInstaller::MsiCustomError_VersionMismatch();
          // The last look at the stop flag before something is removed. Returning here skips the
          // statistics; there are no children to restore yet.
          if (m_Stop) return InstallerExitCode::Cancel;
          // The package passed every check: out-of-date children go right before it.
          if (module == tavr::Main && (options.GetOutOfDateModules(tavr::Main | tavr::Edit | tavr::OCR, false,
                                                                   false, nullptr, false) &
                                       tavr::Main) != tavr::None)
            children.RemoveOutOfDate(options);
          LOG_INST(Debug) << L"Install begin: " << name;
          MsiInstaller::EnableMSILog(winsim::winpath::Stem(packagePath));
          stillAtPath();
          // Three ways lead out: true for installed, false for a cancel or an unknown failure, and
          // an exception for a Windows Installer error, which the handlers below sort by code.
          success = installer->Install(winsim::ToUtf8(packagePath), properties, restartManager);
          LOG_INST(Debug) << L"install " << name << L" result:" << (success ? 1 : 0);
          if (success) {
            result = InstallerExitCode::InstallModuleSuccess;
            msiCode = 0;
            SaveDriveProperties(options, name);
            InstallPresenter::RegisterApplication(packagePath, packageVersion);
            // Recorded only after the install succeeded, so a failed attempt does not replace the
            // path of the package installed before.
            Record(module, packagePath);
            SetInstalledState(name);
            if (module == tavr::Main) {
              LOG_INST(Debug) << L"Saving app-config.json on update on success ...";
              // Saving the configuration, adding the task and changing the balloon belong to Main
              // alone; Edit and OCR skip them on this path.
              SaveAppConfigOnUpdate(settings, options, true);
              AddTask();
              if (const auto frame = m_Host.getMainFrame()) {
                frame->CloseBalloon();
                frame->ShowBalloon(Balloon_t::GoInBackground);
              }
            }
            LOG_INST(Info) << L"Install end: " << name;
          } else {
            // A cancel also comes back as false. Telling it apart matters because InstallFetched
            // keeps the package after Cancel and forgets it after a failure.
            result = installer->IsCancelPending() ? InstallerExitCode::Cancel
                                                  : InstallerExitCode::InstallModuleFail;
            errorText = L"Unknown error";
          }
        }
      } catch (const MSIInstaller::MsiCustomError_Warning& e) {
        // Leaves result untouched, so a warning raised before the install still ends as
        // InstallModuleFail, but no text is stored for the module.
        LOG_INST(Warning) << e.what();
        errorText = winsim::FromUtf8(e.what());
        msiCode = e.GetCode();
      } catch (const MSIInstaller::MsiCustomError& e) {
        // The message made for the user goes into the module's property, while the statistics get
        // the exception's own text.
        const std::wstring message = CustomErrorMessage(e, installFolder);
        LOG_INST(Error) << L"Failed to install " << name << e.what();
        LOG_INST(Error) << message;
        result = InstallerExitCode::InstallModuleFail;
        success = false;
        errorText = winsim::FromUtf8(e.what());
        msiCode = e.GetCode();
        options.SetProperty(name, message);
      } catch (const MSIInstaller::MsiError& e) {
        const int code = e.GetCode();
        msiCode = code;
        // 1602 is the Windows Installer's code for an install cancelled by the user, so it is
        // reported as Cancel and stores no error text.
        if (code == 1602) {
          LOG_INST(Warning) << e.what();
          result = InstallerExitCode::Cancel;
          errorText = MsiCodeText(L"MSI Warning %d: ", code, 1033);
        } else if (code == 3010 || code == 3011) {
          // Installed; a restart of Windows finishes it.
          result = InstallerExitCode::InstallModuleSuccess;
          // The steps of a normal success are repeated here because the exception left the block
          // before reaching them.
          success = true;
          errorText = MsiCodeText(L"MSI Warning %d: ", code, 1033);
          SaveDriveProperties(options, name);
          LOG_INST(Debug) << L"Saving app-config.json on update on 3010 ...";
          SaveAppConfigOnUpdate(settings, options, true);
          // Read back from the installed Main product, not taken from the offered version.
          WebDownloaderData::Instance().SetAppVersion(InstalledMainVersion().ToWString());
          LOG_INST(Warning) << L"After error ERROR_SUCCESS_REBOOT_REQUIRED (3010). Set App Version ="
                            << WebDownloaderData::Instance().GetAppVersion() << L" Done!";
          InstallPresenter::RegisterApplication(packagePath, packageVersion);
          Record(module, packagePath);
          SetInstalledState(name);
        } else {
          LOG_INST(Error) << L"Failed to install " << name << e.what();
          result = InstallerExitCode::InstallModuleFail;
          success = false;
          errorText = MsiCodeText(L"MSI Error %d: ", code, 1033);
          options.SetProperty(name, MsiCodeText(__getttext_translate(L"MSI Error %d: "), code, 0x400));
        }
      } catch (const std::exception& e) {
        LOG_INST(Error) << L"Failed to install " << name << e.what();
        // No code is available, so msiCode keeps its unknown value and the plain text is stored
        // for the module.
        errorText = winsim::FromUtf8(e.what());
        options.SetProperty(name, errorText);
      }
      // A failure before the install is never a success.
      if (result == InstallerExitCode::Success) result = InstallerExitCode::InstallModuleFail;
    }
  } catch (const boost::thread_interrupted&) {
    // The inner handlers do not catch an interruption, so it arrives here from any step. Removed
    // children are put back unless Main had already gone in; an interruption after that still
    // returns InstallModuleSuccess. No statistics entry is made.
    if (!children.Removed().empty() && result != InstallerExitCode::InstallModuleSuccess)
      children.Restore(options);
    return result == InstallerExitCode::Success ? InstallerExitCode::InstallModuleFail : result;
  }
  // The children removed for a Main that did not install come back, or are named.
  if (!children.Removed().empty() && result != InstallerExitCode::InstallModuleSuccess)
    children.Restore(options);

  StatImpl::Instance().AppendInstallModule(success, name, packageVersion, packagePath,
                                           GetModuleUpgradeCode(module), start, errorText, msiCode);
  // Also logs an install that ended with 3010 or 3011: it counts as a success but carries a
  // warning text.
  if (!errorText.empty()) {
    LOG_INST(Error) << L"stat Error Result: " << errorText;
  }
  return result;
}

}  // namespace TrelisInstaller
