#include "install/PackageCheck.h"

#include <set>
#include <utility>

#include <boost/algorithm/string/predicate.hpp>

#include <winsim/text.h>
#include <winsim/winpath.h>

#include "cache/CachedPackageCheck.h"
#include "config/ModulesInfo.h"
#include "log/Log.h"
#include "msi/MsiDatabase.h"
#include "proc/ProcUtil.h"
#include "update/SignatureCheck.h"

namespace TrelisInstaller {

std::optional<PackageFault> CheckModulePackage(const FSUtilBase::FolderHandle& folder,
                                               const std::wstring& name, HANDLE held,
                                               tavr::ModulesConfiguration module,
                                               const Config::FileVersion& target, PackageTables* tables,
                                               PackageScope scope) {
  const std::wstring path = winsim::winpath::Join(folder.path(), name);
  if (!CheckSignature(held, path, L""))
    return PackageFault{InstallerExitCode::ModuleBadSign, 16201, "Module signature is invalid."};
  if (scope == PackageScope::Signature) return std::nullopt;
  if (!folder.StillLeadsTo(name, held))
    return PackageFault{InstallerExitCode::ModuleBadSign, 16201,
                        "The package's path no longer leads to the package checked."};
  MsiDatabase database;
  std::string version;
  std::wstring upgradeCode;
  std::set<std::wstring> features;
  std::wstring platform;
  if (!database.Open(path) || !database.GetProductVersion(version) || !database.GetUpgradeCode(upgradeCode) ||
      !database.GetFeatureNames(features) || !database.GetPlatform(platform))
    return PackageFault{InstallerExitCode::ModuleVersionNotMatch, 16204, "The package cannot be read."};
  const ModuleInfo& info = GetModulesInfo().at(module);
  if (!boost::iequals(upgradeCode, info.x64UpgradeCode) && !boost::iequals(upgradeCode, info.x86UpgradeCode))
    return PackageFault{InstallerExitCode::ModuleBadSign, 16201,
                        "The package is not the " + winsim::ToUtf8(info.name) +
                            " module's: its upgrade code is " + winsim::ToUtf8(upgradeCode) + "."};
  // The module's package for this Windows: of its platform, with the module's upgrade code for it.
  const std::wstring expected = Is64BitOS() ? L"x64" : L"Intel";
  if (platform != expected || !boost::iequals(upgradeCode, GetModuleUpgradeCode(module)))
    return PackageFault{InstallerExitCode::ModuleBadSign, 16201,
                        "The package is the " + winsim::ToUtf8(info.name) + " module's for the platform \"" +
                            winsim::ToUtf8(platform) + "\", not this Windows' \"" + winsim::ToUtf8(expected) +
                            "\"."};
  Config::FileVersion inFile;
  inFile.ParseNarrow(version);
  if (!(inFile == target))
    return PackageFault{InstallerExitCode::ModuleVersionNotMatch, 16204,
                        "The package holds version " + version + ", not " + target.ToString() + "."};
  if (tables) *tables = PackageTables{winsim::FromUtf8(version), std::move(features)};
  return std::nullopt;
}

std::optional<PackageFault> CheckModulePackage(const HeldPackage& package, tavr::ModulesConfiguration module,
                                               const Config::FileVersion& target, PackageTables* tables) {
  return CheckModulePackage(package.folder(), package.name(), package.handle(), module, target, tables);
}

std::optional<HeldPackage> HoldCachedModulePackage(const std::wstring& path,
                                                   tavr::ModulesConfiguration module,
                                                   const Config::FileVersion& target) {
  PackageTables tables;
  auto kept = HoldCachedPackage(path, [&](const HeldPackage& held) {
    const auto fault = CheckModulePackage(held, module, target, &tables);
    if (!fault) return PackageVerdict::Use;
    LOG_INST(Warning) << L"The package " << path << L" is not used: " << fault->text;
    return PackageVerdict::Delete;
  });
  if (kept) kept->SetTables(std::move(tables));
  return kept;
}

}  // namespace TrelisInstaller
