// The modify run's install of one module: its package fetched, checked
// before anything is removed, installed over or in place of the old
// product, and recorded; a package the run fetched goes again when its
// install is refused.
#include <boost/algorithm/string/predicate.hpp>
#include <boost/thread/exceptions.hpp>

#include <winsim/files.h>
#include <winsim/sync.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "appconfig/AppConfig.h"
#include "config/ModulesInfo.h"
#include "install/ChildModulesReplacement.h"
#include "install/MsiErrorTexts.h"
#include "l10n/Localizer.h"
#include "log/Log.h"
#include "maintenance/ModifyProgressPresenter.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiErrors.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "os/OsVersion.h"
#include "registry/RegistryWrapper.h"
#include "settings/InstallerSettingsImpl.h"
#include "telemetry/StatImpl.h"
#include "update/SignatureCheck.h"
#include "version/InstallationRegistryKey.h"

namespace TrelisInstaller {

namespace {

// The module's properties; a non-empty install folder of the installation
// record wins over the options' one.
PropertyMap GetInstallProperties(const std::wstring& name, const HeldPackage& package) {
  // The features come from the tables read when the package was checked, so the package is not
  // opened again for them.
  PropertyMap properties =
      Options::OptionsImpl::Instance().GetMsiPropertiesForModule(name, package.tables().features);
  std::wstring folder;
  if (RegistryWrapper::LoadStringW(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), L"INSTALL_FOLDER",
                                   folder) &&
      !folder.empty()) {
    // The old entry is erased first because emplace does not replace an existing one. With D:\Apps
    // in the record and C:\Apps in the options, D:\Apps is used; an empty record value leaves
    // C:\Apps.
    properties.erase(L"INSTALL_FOLDER");
    properties.emplace(L"INSTALL_FOLDER", folder);
  }
  return properties;
}

// True when the package's own major upgrade replaces the product installed
// under the upgrade code, so that a failed install leaves that product.
bool UpgradesInstalledProduct(const std::wstring& packagePath, const std::wstring& upgradeCode) {
  // A package that cannot be opened or gives no upgrade code yields false, and the caller then
  // removes the old product itself. The codes are compared without regard to case, as the same
  // GUID may be written either way.
  MsiDatabase database;
  std::wstring own;
  return database.Open(packagePath) && database.GetUpgradeCode(own) && !upgradeCode.empty() &&
         boost::iequals(own, upgradeCode) && database.HasUpgradeOf(upgradeCode);
}

}  // namespace

// Fetches and installs one module, holding the package from its check until the install has ended.
// A Download that succeeds has filled `package`, which is why it can be dereferenced without a
// test.
InstallerExitCode ModifyProgressPresenter::DownloadAndInstall(tavr::ModulesConfiguration module,
                                                              const std::wstring& uninstallArguments,
                                                              const std::wstring& downloadText,
                                                              const std::wstring& installText) {
  const std::wstring& name = GetModulesInfo().at(module).name;
  LOG_INST(Debug) << L"Downloading " << name << L" ...";
  std::optional<HeldPackage> package;
  InstallerExitCode result = Download(module, package, downloadText);
  if (IsSuccessExitCode(result)) {
    LOG_INST(Debug) << L"Installing " << name << L" ...";
    result = InstallModule(module, *package, uninstallArguments, installText);
    package->Release();
    // fetched_ is set when this run downloaded the package, so one that was already in place is
    // kept. A cancel keeps the download too, since it says nothing against the package.
    if (fetched_ && !IsSuccessExitCode(result) && result != InstallerExitCode::Cancel) fetched_->Forget();
  }
  if (IsSuccessExitCode(result) && module == tavr::Main) {
    LOG_INST(Debug) << "Saving app-config.json on modify ...";
    // Waits for a successful install, so a failed or cancelled update does not get this far.
    SaveAppConfigOnUpdate(InstallerSettingsImpl::Instance(), Options::OptionsImpl::Instance(), false);
  }
  return result;
}

// Checks the package once more, clears the way for it, installs it and records the outcome.
// Failures inside the try become a result code, so the restoring of children and the statistics
// below still run.
InstallerExitCode ModifyProgressPresenter::InstallModule(tavr::ModulesConfiguration module,
                                                         const HeldPackage& package,
                                                         const std::wstring& uninstallArguments,
                                                         const std::wstring& installText) {
  const std::wstring& name = GetModulesInfo().at(module).name;
  const std::wstring packagePath = package.path();
  // The Windows Installer reads the package by its path: each read first makes sure the path still leads
  // to the package held.
  const auto stillAtPath = [&package] {
    if (package.StillAtPath()) return true;
    LOG_INST(Error) << L"The path " << package.path() << L" no longer leads to the package checked";
    return false;
  };
  const std::wstring upgradeCode = GetModuleUpgradeCode(module);
  auto& options = Options::OptionsImpl::Instance();
  const std::uint64_t start = GetTickCount();
  std::wstring errorText;
  int errorCode = 0;
  // The starting value is the answer for the two 16201 branches below, which set just the code and
  // text.
  InstallerExitCode result = InstallerExitCode::ModuleBadSign;
  // Declared outside the try so that Restore can still be called after a handler has run.
  ChildModulesReplacement children;
  try {
    // A missing file is thrown as error 3 and handled below like an installer error, ending as
    // InstallModuleFail.
    if (!PathFileExistsW(packagePath.c_str()))
      throw MSIInstaller::MsiError(3, MSIInstaller::ErrorCodeToText(3));
    LOG_INST(Debug) << L"CheckSignature " << packagePath;
    // The exception is built for its text and not thrown.
    const std::string badSign = MSIInstaller::MsiCustomError_SignatureInvalid(false).what();
    if (!stillAtPath()) {
      errorCode = 16201;
      errorText = winsim::FromUtf8(badSign);
    } else if (!options.IsPackageVersionAcceptable(packagePath)) {
      result = InstallerExitCode::ModuleVersionNotMatch;
      errorCode = 16204;
      errorText = winsim::FromUtf8(MSIInstaller::MsiCustomError_VersionMismatch().what());
    } else if (!CheckSignature(package.handle(), packagePath, L"")) {
      errorCode = 16201;
      errorText = winsim::FromUtf8(badSign);
    } else {
      const bool restartManager = OsVersion::Instance().GetVersion() >= 10;
      if (module != tavr::Main) {
        if (!installText.empty()) ShowStatus(installText);
        // Checked again because the next step opens the package by path, and its answer decides
        // whether the installed product is removed. From here on a mismatch is thrown and goes to
        // the handlers, instead of ending as ModuleBadSign.
        if (!stillAtPath()) throw MSIInstaller::MsiCustomError_SignatureInvalid(false);
        // The old product is removed up front only when the package would not replace it by
        // itself. Where the package does, the old product is left to the upgrade, so a failed
        // install need not cost the user the module.
        if (!UpgradesInstalledProduct(packagePath, upgradeCode))
          MsiInstaller::UnInstallByUpgradeCode(upgradeCode, uninstallArguments);
      } else {
        ShowStatus(__getttext_translate(L"Preparing for the Main module installation."));
        // Main itself is not uninstalled here; the children that are out of date go first, and
        // Restore below deals with them if Main does not install.
        children.RemoveOutOfDate(options);
        if (!installText.empty()) ShowStatus(installText);
      }
      LOG_INST(Debug) << L"Installing " << packagePath;
      MsiInstaller::EnableMSILog(winsim::winpath::Stem(packagePath));
      if (!stillAtPath()) throw MSIInstaller::MsiCustomError_SignatureInvalid(false);
      const PropertyMap properties = GetInstallProperties(name, package);
      // Repeated after the properties are built, to keep the gap between the last check and the
      // install short.
      if (!stillAtPath()) throw MSIInstaller::MsiCustomError_SignatureInvalid(false);
      // A false return means cancelled; failures arrive as exceptions.
      result = m_MsiInstaller.Install(winsim::ToUtf8(packagePath), properties, restartManager)
                   ? InstallerExitCode::InstallModuleSuccess
                   : InstallerExitCode::Cancel;
    }
  } catch (const MSIInstaller::MsiCustomError_Warning& e) {
    LOG_INST(Warning) << e.what();
    errorCode = e.GetCode();
    errorText = winsim::FromUtf8(e.what());
    // A warning counts as installed: its code and text go to the statistics, and the path is still
    // recorded.
    result = InstallerExitCode::InstallModuleSuccess;
  } catch (const MSIInstaller::MsiCustomError& e) {
    const std::wstring message = CustomErrorMessage(e, packagePath);
    LOG_INST(Error) << L"Failed to install " << name << L": " << e.what();
    LOG_INST(Error) << message;
    errorCode = e.GetCode();
    errorText = winsim::FromUtf8(e.what());
    // The options get the message made for the user, while the statistics get the exception's own
    // text.
    options.SetProperty(name, message);
    result = InstallerExitCode::InstallModuleFail;
  } catch (const MSIInstaller::MsiError& e) {
    errorCode = e.GetCode();
    // These codes are not failures: 1602 is a cancel by the user, while 3010 and 3011 mean
    // installed with a restart pending. Any other code, such as 1603, ends as InstallModuleFail.
    if (errorCode == 1602 || errorCode == 3010 || errorCode == 3011) {
      LOG_INST(Warning) << e.what();
      errorText = MsiCodeText(L"MSI Warning %d: ", errorCode, 0x409);
      result = errorCode == 1602 ? InstallerExitCode::Cancel : InstallerExitCode::InstallModuleSuccess;
    } else {
      LOG_INST(Error) << L"Failed to install " << name << L": " << e.what();
      errorText = MsiCodeText(L"MSI Error %d: ", errorCode, 0x409);
      options.SetProperty(name, MsiCodeText(__getttext_translate(L"MSI Error %d: "), errorCode, 0x400));
      result = InstallerExitCode::InstallModuleFail;
    }
  } catch (const boost::thread_interrupted&) {
    LOG_INST(Warning) << L"Installing module " << name << L" was interrupted";
    // The interruption ends here and is not rethrown, so removed children are still restored; the
    // Cancel result stops the steps that would follow.
    result = InstallerExitCode::Cancel;
  } catch (const std::exception& e) {
    LOG_INST(Error) << L"Installing module " << name << L" failed: " << e.what();
    // 16211 marks a standard exception and 16212 below one of unknown type, which keeps the two
    // apart in the statistics.
    errorCode = 16211;
    errorText = winsim::FromUtf8(e.what());
    options.SetProperty(name, errorText);
    result = InstallerExitCode::InstallModuleFail;
  } catch (...) {
    LOG_INST(Error) << L"Installing module " << name << L" failed: Unknown error!";
    errorCode = 16212;
    errorText = L"Unknown error!";
    options.SetProperty(name, errorText);
    result = InstallerExitCode::InstallModuleFail;
  }
  // Children removed for a main module that did not install come back, or are named.
  if (!IsSuccessExitCode(result)) children.Restore(options);

  const bool ok = IsSuccessExitCode(result);
  // The product version is asked for after the attempt, so it tells what is installed under the
  // upgrade code by then, not what the package offered.
  StatImpl::Instance().AppendInstallModule(ok, name, MsiProduct(upgradeCode).GetProductVersion(), packagePath,
                                           upgradeCode, start, errorText, errorCode);
  if (ok) {
    RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), name, packagePath);
  } else {
    // Set here with the module's own result, so EndRun finds an error present and does not add its
    // general one.
    StatImpl::Instance().SetInstallerError(
        result == InstallerExitCode::Cancel ? L"Modify modules cancelled." : L"Modify modules error.",
        static_cast<int>(result));
  }
  return result;
}

}  // namespace TrelisInstaller
