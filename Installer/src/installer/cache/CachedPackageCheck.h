// The check of a package of the data folder, which users may change, on the
// very file that then stays or goes: the folder is opened from its drive's
// root without passing a link, the package in it without following a link,
// and the package is held, with writing and deletion by others denied, while
// the check reads it through its handle. A package the check refuses goes
// through that folder's handle, so a folder swapped for a link meanwhile
// sends no deletion elsewhere.
#pragma once

#include <functional>
#include <string>

#include <winsim/types.h>

namespace TrelisInstaller {

// What becomes of a checked package: it is used, it stays unused, or it goes.
enum class PackageVerdict { Use, Skip, Delete };

// Checks the package at `path` (a full path) through `check`, which is given
// the held file, and carries out its verdict; answers the verdict carried
// out. Where no regular file stands at `path` the check is not asked and the
// answer is Skip: a link standing at the name is deleted as a link; a folder
// on the way that is a link, or one that cannot be opened, leaves everything
// as it is.
PackageVerdict CheckCachedPackage(const std::wstring& path,
                                  const std::function<PackageVerdict(HANDLE held)>& check);

}  // namespace TrelisInstaller
