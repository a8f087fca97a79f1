// The module packages cached in the product's common files folder: listed by
// the version in their file names, and the background clean-up that keeps
// the packages of the two highest versions.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "version/FileVersion.h"

namespace TrelisInstaller {

using PackagesByVersion = std::multimap<Config::FileVersion, std::wstring>;

// The "*.msi" files directly in `folder` (no folders), as folder\name, in
// listing order.
std::vector<std::wstring> ListMsiPackages(const std::wstring& folder);
// Adds every "*.msi" file directly in `folder` whose name holds a four-part
// version (ExtractVersion), as version -> folder\name, in listing order.
void CollectMsiPackagesByVersion(const std::wstring& folder, PackagesByVersion& packages);

// When `packagePath` (the Main package about to be installed) names a version,
// starts the clean-up on a thread of its own, once per process; returns at once.
// The end of the process waits for a clean-up that still runs.
void CleanupCachedMsiPackages(const std::wstring& packagePath);
// The clean-up: deletes the working files of downloads that ended part way
// ("*.msi.download"), then the cached packages of every version below the two
// highest in the common files folder, sparing `packageInUse` and every package
// recorded under HKLM "Software\Quorvel 20\Installation".
void CleanupCachedMsiPackagesThread(const std::wstring& packageInUse);

}  // namespace TrelisInstaller
