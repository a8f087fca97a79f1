// The check of one module package on the very file that is kept or
// installed: validly signed by a trusted publisher, the module's own (its
// UpgradeCode one of the module table's codes of that module), for this
// Windows (its summary's platform "x64" on 64-bit Windows, else "Intel", and
// the module table's code of that platform), and of the version expected of
// it.
#pragma once

#include <optional>
#include <string>

#include <winsim/types.h>

#include "cache/HeldPackage.h"
#include "fs/FolderHandle.h"
#include "tavr/ModulesConfiguration.h"
#include "version/FileVersion.h"
#include "version/InstallerExitCode.h"

namespace TrelisInstaller {

// What a check of a package asks: its signature alone, or everything.
enum class PackageScope { Signature, Whole };

struct PackageFault {
  InstallerExitCode result;  // ModuleBadSign or ModuleVersionNotMatch
  int code;                  // 16201 or 16204
  std::string text;
};

// Empty when the package passes. A package of another module, or of the
// module for another platform, is refused as a bad signature is: it is not
// the package signed for this module here. The
// package is the entry `name` of `folder`, open under `held` (the caller
// holds it until it has installed it): the signature is checked on the held
// file, and the version and upgrade code, which are read by the package's
// path, only while that path still leads to the held file; a package whose
// path leads elsewhere is refused as a bad signature is. A package that
// passes leaves in `tables`, when given, what the check read of its tables.
// With PackageScope::Signature the check ends after the signature.
std::optional<PackageFault> CheckModulePackage(const FSUtilBase::FolderHandle& folder,
                                               const std::wstring& name, HANDLE held,
                                               tavr::ModulesConfiguration module,
                                               const Config::FileVersion& target,
                                               PackageTables* tables = nullptr,
                                               PackageScope scope = PackageScope::Whole);
std::optional<PackageFault> CheckModulePackage(const HeldPackage& package, tavr::ModulesConfiguration module,
                                               const Config::FileVersion& target,
                                               PackageTables* tables = nullptr);

// The same check of the package standing in the data folder at `path`, on the file held there
// (HoldCachedPackage): the package, still held and with what the check read of its tables, when it
// passes; one that fails is logged and deleted through its folder.
std::optional<HeldPackage> HoldCachedModulePackage(const std::wstring& path,
                                                   tavr::ModulesConfiguration module,
                                                   const Config::FileVersion& target);

}  // namespace TrelisInstaller
