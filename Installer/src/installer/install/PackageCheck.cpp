#include "install/PackageCheck.h"

#include <boost/algorithm/string/predicate.hpp>

#include <winsim/text.h>

#include "cache/CachedPackageCheck.h"
#include "config/ModulesInfo.h"
#include "log/Log.h"
#include "msi/MsiDatabase.h"
#include "update/SignatureCheck.h"

namespace TrelisInstaller {

std::optional<PackageFault> CheckModulePackage(const std::wstring& path, tavr::ModulesConfiguration module,
                                               const Config::FileVersion& target, HANDLE held) {
  if (!CheckSignature(held, path, L""))
    return PackageFault{InstallerExitCode::ModuleBadSign, 16201, "Module signature is invalid."};
  MsiDatabase database;
  std::string version;
  std::wstring upgradeCode;
  if (!database.Open(path) || !database.GetProductVersion(version) || !database.GetUpgradeCode(upgradeCode))
    return PackageFault{InstallerExitCode::ModuleVersionNotMatch, 16204, "The package cannot be read."};
  const ModuleInfo& info = GetModulesInfo().at(module);
  if (!boost::iequals(upgradeCode, info.x64UpgradeCode) && !boost::iequals(upgradeCode, info.x86UpgradeCode))
    return PackageFault{InstallerExitCode::ModuleBadSign, 16201,
                        "The package is not the " + winsim::ToUtf8(info.name) +
                            " module's: its upgrade code is " + winsim::ToUtf8(upgradeCode) + "."};
  Config::FileVersion inFile;
  inFile.ParseNarrow(version);
  if (!(inFile == target))
    return PackageFault{InstallerExitCode::ModuleVersionNotMatch, 16204,
                        "The package holds version " + version + ", not " + target.ToString() + "."};
  return std::nullopt;
}

bool CachedModulePackagePasses(const std::wstring& path, tavr::ModulesConfiguration module,
                               const Config::FileVersion& target) {
  return CheckCachedPackage(path, [&](HANDLE held) {
           const auto fault = CheckModulePackage(path, module, target, held);
           if (!fault) return PackageVerdict::Use;
           LOG_INST(Warning) << L"The package " << path << L" is not used: " << fault->text;
           return PackageVerdict::Delete;
         }) == PackageVerdict::Use;
}

}  // namespace TrelisInstaller
