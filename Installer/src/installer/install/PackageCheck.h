// The check of one module package on the very file that is kept or
// installed: validly signed by a trusted publisher, the module's own (its
// UpgradeCode one of the module table's codes of that module), and of the
// version expected of it.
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

// Empty when the package passes. A package of another module is refused as
// a bad signature is: it is not the package signed for this module. With
// `held`, the signature is checked on the file open under it (the caller holds
// it until it has installed it).
std::optional<PackageFault> CheckModulePackage(const std::wstring& path, tavr::ModulesConfiguration module,
                                               const Config::FileVersion& target, HANDLE held = nullptr);

// The same check of the package standing in the data folder at `path`, on the file held there
// (CheckCachedPackage): true when it passes; one that fails is logged and deleted through its folder.
bool CachedModulePackagePasses(const std::wstring& path, tavr::ModulesConfiguration module,
                               const Config::FileVersion& target);

}  // namespace TrelisInstaller
