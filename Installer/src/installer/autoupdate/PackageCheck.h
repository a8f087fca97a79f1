// The check of one module package of the auto-update, on the very file that
// is kept or installed: validly signed by a trusted publisher, its
// ProductVersion the target version, its UpgradeCode one of the module's.
#pragma once

#include <optional>
#include <string>

#include <winsim/types.h>

#include "tavr/ModulesConfiguration.h"
#include "version/FileVersion.h"
#include "version/InstallerExitCode.h"

namespace TrelisInstaller {

struct PackageFault {
  InstallerExitCode result;  // ModuleBadSign or ModuleVersionNotMatch
  int code;                  // 16201 or 16204
  std::string text;
};

// Empty when the package passes. With `held`, the signature is checked on the
// file open under it (the caller holds it until it has installed it).
std::optional<PackageFault> CheckModulePackage(const std::wstring& path, tavr::ModulesConfiguration module,
                                               const Config::FileVersion& target, HANDLE held = nullptr);

}  // namespace TrelisInstaller
