/*
 * Fills the gaps in the installation record from what Windows Installer knows about the installed
 * products. A module's upgrade codes lead to a product code, and that product's source folder and
 * package name give the path to record. Values already in the record are left alone; the missing
 * ones are collected first and then written in one call.
 */
#include "install/InstallationRecord.h"

#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/msi.h>
#include <winsim/winpath.h>

#include "config/ModulesInfo.h"
#include "install/PackageRecord.h"
#include "log/Log.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "registry/RegistryWrapper.h"
#include "version/InstallationRegistryKey.h"

namespace TrelisInstaller {
namespace {

constexpr wchar_t kInstallFolder[] = L"INSTALL_FOLDER";

std::wstring ProductInfo(const std::wstring& product, const wchar_t* property) {
  std::wstring value(MAX_PATH, L'\0');
  DWORD chars = static_cast<DWORD>(value.size());
  UINT result = MsiGetProductInfoW(product.c_str(), property, value.data(), &chars);
  if (result == ERROR_MORE_DATA) {
    // On ERROR_MORE_DATA, chars holds the needed length without the terminator, so it is raised by
    // one before the second call.
    value.assign(++chars, L'\0');
    result = MsiGetProductInfoW(product.c_str(), property, value.data(), &chars);
  }
  if (result != ERROR_SUCCESS) return L"";
  value.resize(chars);
  return value;
}

// The package the module's installed product was installed from; empty when
// the module is not installed or its product does not name its package.
std::wstring InstalledPackage(const ModuleInfo& module) {
  const std::wstring thisWindows = GetModuleUpgradeCode(module.id);
  for (const std::wstring& upgradeCode :
       {thisWindows, thisWindows == module.x64UpgradeCode ? module.x86UpgradeCode : module.x64UpgradeCode}) {
    const std::wstring product = MsiProduct(upgradeCode).GetProductCode();
    if (product.empty()) continue;
    const std::wstring folder = ProductInfo(product, INSTALLPROPERTY_INSTALLSOURCE);
    const std::wstring name = ProductInfo(product, INSTALLPROPERTY_PACKAGENAME);
    // The first installed product decides. If it lacks a folder or a name the answer is empty, and
    // the other upgrade code is not tried.
    return folder.empty() || name.empty() ? L"" : winsim::winpath::Join(folder, name);
  }
  return L"";
}

std::wstring WithoutFinalSeparator(std::wstring folder) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
}

}  // namespace

bool CompleteInstallationRecord() {
  std::vector<RegistryWrapper::Value> missing;
  bool installed = false;
  for (const auto& [id, module] : GetModulesInfo()) {
    const std::wstring package = InstalledPackage(module);
    if (package.empty()) continue;
    // Set only once a module names its package; without one, the install folder is not recorded
    // either.
    installed = true;
    if (RecordedPackage(module.name).empty())
      missing.push_back(RegistryWrapper::Value::String(module.name, package));
  }
  // The folder is a text value of the record as each module's package is.
  if (installed && RecordedPackage(kInstallFolder).empty()) {
    const std::wstring folder = WithoutFinalSeparator(Options::OptionsImpl::Instance().GetInstallFolder());
    if (!folder.empty()) missing.push_back(RegistryWrapper::Value::String(kInstallFolder, folder));
  }
  // Also the way out when no module is installed, so the registry is not touched then.
  if (missing.empty()) return true;
  for (const auto& value : missing) LOG_INST(Info) << L"Completing the installation record: " << value.name;
  if (RegistryWrapper::SaveValuesTogether(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), missing))
    return true;
  LOG_INST(Error) << "Cannot write the installation record";
  return false;
}

}  // namespace TrelisInstaller
