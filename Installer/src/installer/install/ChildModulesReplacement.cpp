#include "install/ChildModulesReplacement.h"

#include <winsim/text.h>

#include "config/ModulesInfo.h"
#include "folders/ProductFolders.h"
#include "install/MsiInstaller.h"
#include "install/UninstallHelper.h"
#include "l10n/Localizer.h"
#include "log/Log.h"
#include "msi/ProductQueries.h"
#include "options/IOptions.h"
#include "os/OsVersion.h"
#include "registry/RegistryWrapper.h"
#include "telemetry/StatImpl.h"
#include "update/HeldFile.h"
#include "update/SignatureCheck.h"
#include "version/InstallationRegistryKey.h"
#include "version/InstallerExitCode.h"

#include <winsim/files.h>
#include <winsim/winpath.h>

#include <memory>
#include <system_error>

namespace TrelisInstaller {

namespace {

// Installs the removed module again from its recorded package; false when
// the package is gone, fails verification or does not install.
bool Reinstall(Options::IOptions& options, const RemovedChildModule& child) {
  const std::wstring& path = child.packagePath;
  if (path.empty() || !PathFileExistsW(path.c_str())) return false;
  // Held from its check until it is installed, so the package installed is the package checked.
  std::unique_ptr<HeldFile> held;
  try {
    held = std::make_unique<HeldFile>(path);
  } catch (const std::system_error& e) {
    LOG_INST(Error) << e.what();
    return false;
  }
  if (!CheckSignature(held->handle(), path, L"")) return false;
  if (!(Config::FileVersion(GetMsiPackageVersion(path)) == Config::FileVersion(child.productVersion)))
    return false;
  MsiInstaller installer([](int) {});
  // A child module's properties name no feature of its package.
  const bool installed =
      installer.Install(winsim::ToUtf8(path), options.GetMsiPropertiesForModule(child.name, {}),
                        OsVersion::Instance().GetVersion() >= 10);
  held.reset();
  if (!installed) return false;
  RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), child.name, path);
  return true;
}

// The package the removed module can come back from: the one its
// installation record named, when that is of the removed version; a download
// of the new version may have taken the record already, and then it is the
// data folder's package of the removed version. Empty when the removed
// version is not a version.
std::wstring PackageOfRemoved(const UninstallHelper::ModuleUninstallEntry& entry,
                              const std::wstring& recorded) {
  const Config::FileVersion removed(entry.productVersion);
  Config::FileVersion named;
  if (ExtractVersion(recorded, named) && named == removed) return recorded;
  if (removed == Config::FileVersion()) return {};
  const ModuleInfo& module = GetModulesInfo().at(entry.module);
  const std::wstring arch = entry.upgradeCode == module.x64UpgradeCode ? L"-x64" : L"-x86";
  return winsim::winpath::Join(GetCommonFilesDir(), module.prefix + removed.ToWString() + arch + L".msi");
}

}  // namespace

void ChildModulesReplacement::RemoveOutOfDate(Options::IOptions& options) {
  try {
    std::map<tavr::ModulesConfiguration, std::wstring> packages;
    for (const tavr::ModulesConfiguration id : {tavr::Edit, tavr::OCR}) {
      std::wstring path;
      if (RegistryWrapper::LoadStringW(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(),
                                       GetModulesInfo().at(id).name, path))
        packages[id] = path;
    }
    // Constructed for the Windows Installer service it starts.
    const MsiInstaller service([](int) {});
    for (const auto& entry : UninstallHelper::UninstallChildModules(options)) {
      const std::wstring& name = GetModulesInfo().at(entry.module).name;
      StatImpl::Instance().AppendUninstalledModule(name, entry.productVersion, entry.upgradeCode,
                                                   entry.productCode, L"");
      if (!entry.uninstalled) continue;
      LOG_INST(Info) << L"Removed the out-of-date module " << name << L" " << entry.productVersion;
      removed_.push_back({entry.module, name, entry.productVersion, entry.productCode, entry.upgradeCode,
                          PackageOfRemoved(entry, packages[entry.module])});
    }
  } catch (const std::exception& e) {
    LOG_INST(Error) << L"Failed to remove the out-of-date modules: " << e.what();
  }
}

std::vector<std::wstring> ChildModulesReplacement::Restore(Options::IOptions& options) {
  std::vector<std::wstring> lost;
  for (const RemovedChildModule& child : removed_) {
    bool restored = false;
    try {
      restored = Reinstall(options, child);
    } catch (const std::exception& e) {
      LOG_INST(Error) << L"Reinstalling module " << child.name << L" failed: " << e.what();
    }
    if (restored) {
      LOG_INST(Info) << L"Module " << child.name << L" " << child.productVersion << L" reinstalled";
      continue;
    }
    const std::wstring text =
        __getttext_translate(L"The module was removed and could not be installed again.");
    LOG_INST(Error) << L"Module " << child.name << L" " << child.productVersion
                    << L" was removed and could not be installed again";
    options.SetProperty(child.name, text);
    StatImpl::Instance().AppendInstallModule(false, child.name, Config::FileVersion(child.productVersion),
                                             child.packagePath, child.upgradeCode, 0, text,
                                             static_cast<int>(InstallerExitCode::InstallModuleFail));
    lost.push_back(child.name);
  }
  removed_.clear();
  return lost;
}

}  // namespace TrelisInstaller
