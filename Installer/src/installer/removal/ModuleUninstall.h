// The Windows Installer uninstall of an earlier edition's modules, highest
// module id first, with the forced removal of a registration whose package
// is gone.
#pragma once

#include <string>

#include <winsim/types.h>

#include "msi/InstallerBusy.h"
#include "removal/EditionTraits.h"
#include "removal/ProcessHelpers.h"
#include "removal/ProductRemover.h"

namespace RemovalTool {

struct UninstallOutcome {
  DWORD exitCode = 0;
  std::wstring productCode;  // the related product found, braced; empty when none
  std::wstring version;      // its "VersionString" before the uninstall
};

// Uninstalls the first product related to the upgrade code with the system's
// msiexec.exe (by its full path), waiting at most `limit` ms. While msiexec
// answers 1618 (another Windows Installer run holds the machine) it is run
// again after that run ended (WinCommon::CallWhileInstallerBusy) until
// `busyLimit` ms have passed; the last answer is the outcome. No related
// product: exit code 0 and nothing run. Throws std::system_error in
// WindowsCategory when msiexec cannot be started (the start's error), when
// it runs past the limit (ERROR_TIMEOUT; it is ended) or when the product
// code is not a braced GUID (ERROR_BAD_CONFIGURATION).
UninstallOutcome UninstallModule(const std::wstring& upgradeCode, DWORD limit = kProgramTimeLimit,
                                 DWORD busyLimit = WinCommon::InstallerBusyLimit());

// The walk of `modules` from the highest id down. The callbacks may be empty.
// False when `beforeModule` said stop (that module and the lower ones stay).
// A final exit code other than 0, 3010 and 3011 throws std::system_error
// with that code in WindowsCategory.
bool RemoveModules(const EditionData& edition, const InstalledModuleMap& modules,
                   const remover::IProductRemover::BeforeModule& beforeModule,
                   const remover::IProductRemover::AfterModule& afterModule, DWORD limit = kProgramTimeLimit);

}  // namespace RemovalTool
