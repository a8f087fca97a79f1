// Whether a module of the product is installed on the machine, for the tests that run the installer.
#pragma once

#include "config/ModulesInfo.h"
#include "msi/ProductQueries.h"

namespace installer_test {

// Whether the module's x64 product is installed.
inline bool Installed(tavr::ModulesConfiguration module) {
  return TrelisInstaller::IsUpgradeCodeInstalled(GetModulesInfo().at(module).x64UpgradeCode);
}

}  // namespace installer_test
