/*
 * Uninstalls modules through MsiInstaller by upgrade code and passes on what was removed, to
 * telemetry or to the caller. The functions differ in how failures end: UninstallModuleByName logs
 * them and answers false, UninstallModuleByUpgradeCodes lets them pass, and UninstallChildModules,
 * which calls it, swallows them module by module.
 */
#include "install/UninstallHelper.h"

#include "config/ModulesInfo.h"
#include "install/MsiInstaller.h"
#include "log/Log.h"
#include "msi/MsiErrors.h"
#include "msi/ProductQueries.h"
#include "options/IOptions.h"
#include "registry/RegistryWrapper.h"
#include "telemetry/StatImpl.h"
#include "version/InstallationRegistryKey.h"

namespace TrelisInstaller {

bool UninstallModuleByName(const std::wstring& name) {
  try {
    const std::wstring upgradeCode = GetModuleUpgradeCode(GetModuleIdByName(name));
    LOG_INST(Debug) << L"uninstalling " << name << L" updradeCode:" << upgradeCode;
    // A module that is not installed counts as removed, and telemetry gets no entry for it.
    if (!IsUpgradeCodeInstalled(upgradeCode)) return true;
    // Constructed for the Windows Installer service it starts.
    const MsiInstaller installer([](int) {});
    const UninstallResult removed = MsiInstaller::UnInstallByUpgradeCode(upgradeCode, L"");
    StatImpl::Instance().AppendUninstalledModule(name, removed.version, upgradeCode, removed.productCode,
                                                 L"");
    return true;
  } catch (const MSIInstaller::MsiExecError& e) {
    LOG_INST(Error) << L"Failed to uninstall" << name << L"! MsiError:" << e.GetCode() << L" " << e.GetText();
  } catch (const std::exception& e) {
    LOG_INST(Error) << L"Failed to uninstall" << name << L"! " << e.what();
  } catch (...) {
    LOG_INST(Error) << L"Failed to uninstall" << name << L"! Unknown error!";
  }
  return false;
}

namespace UninstallHelper {

ModuleUninstallResult UninstallModuleByUpgradeCodes(const std::wstring& x86UpgradeCode,
                                                    const std::wstring& x64UpgradeCode) {
  ModuleUninstallResult result;
  std::wstring moduleName;
  // Each removal overwrites the result, so with both products installed the x64 one is answered.
  // With neither, the result keeps its defaults and the record is untouched, as moduleName stays
  // empty.
  for (const std::wstring& code : {x86UpgradeCode, x64UpgradeCode}) {
    if (!IsUpgradeCodeInstalled(code)) continue;
    const UninstallResult removed = MsiInstaller::UnInstallByUpgradeCode(code, L"");
    result = {removed.version, removed.productCode, code, removed.succeeded};
    moduleName = GetModuleNameByUpgradeCode(code);
  }
  if (!moduleName.empty())
    RegistryWrapper::DeleteKey(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey().c_str(), moduleName.c_str());
  return result;
}

std::list<ModuleUninstallEntry> UninstallChildModules(Options::IOptions& options) {
  std::list<ModuleUninstallEntry> entries;
  try {
    const tavr::ModulesConfiguration installed = options.GetInstalledModulesAtStart();
    const tavr::ModulesConfiguration outOfDate = options.GetOutOfDateModules(
        static_cast<tavr::ModulesConfiguration>(tavr::Main | tavr::Edit | tavr::OCR), false, false, nullptr,
        false);
    for (const tavr::ModulesConfiguration id : {tavr::Edit, tavr::OCR}) {
      // The inner try keeps a failed Edit from stopping OCR; the outer one covers the two queries
      // above, whose failure gives an empty list.
      try {
        // Both bits are needed: with Main and Edit installed and Edit and OCR out of date, Edit
        // alone is removed.
        if (!(installed & id) || !(outOfDate & id)) continue;
        const ModuleInfo& module = GetModulesInfo().at(id);
        if (module.x86UpgradeCode.empty() || module.x64UpgradeCode.empty()) continue;
        const ModuleUninstallResult result =
            UninstallModuleByUpgradeCodes(module.x86UpgradeCode, module.x64UpgradeCode);
        // An entry is added even when neither code was installed; its strings are then empty and
        // uninstalled is false.
        entries.push_back(
            {result.productVersion, result.productCode, result.upgradeCode, id, result.uninstalled});
      } catch (...) {
      }
    }
  } catch (...) {
  }
  return entries;
}

}  // namespace UninstallHelper
}  // namespace TrelisInstaller
