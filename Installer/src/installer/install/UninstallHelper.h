// Removal of installed modules by their Windows Installer upgrade codes, for
// deselected modules and for out-of-date child modules before a new main
// module; the removal itself is MsiInstaller::UnInstallByUpgradeCode.
#pragma once

#include <list>
#include <string>

#include "tavr/ModulesConfiguration.h"

namespace TrelisInstaller {
namespace Options {
class IOptions;
}

// Uninstalls the module's product of this Windows' bitness. Never throws: a
// failure is logged, the module stays and the answer is false. The
// installation record is left.
bool UninstallModuleByName(const std::wstring& name);

namespace UninstallHelper {

struct ModuleUninstallResult {
  std::wstring productVersion;
  std::wstring productCode;
  std::wstring upgradeCode;  // of the product uninstalled last
  bool uninstalled = false;
};

// Uninstalls the products of the x86 code, then of the x64 code, and removes
// the module's value from the installation record. msiexec failures
// (MsiExecError) pass to the caller; the codes after a failure are not tried.
ModuleUninstallResult UninstallModuleByUpgradeCodes(const std::wstring& x86UpgradeCode,
                                                    const std::wstring& x64UpgradeCode);

struct ModuleUninstallEntry {
  std::wstring productVersion;
  std::wstring productCode;
  std::wstring upgradeCode;
  tavr::ModulesConfiguration module = tavr::None;
  bool uninstalled = false;
};

// Uninstalls the Edit and then the OCR module when it was installed when the
// run's options were made and is out of date (never the main module). Never
// throws: a module whose removal fails has no entry.
std::list<ModuleUninstallEntry> UninstallChildModules(Options::IOptions& options);

}  // namespace UninstallHelper
}  // namespace TrelisInstaller
