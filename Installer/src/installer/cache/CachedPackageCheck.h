// The check of a package of the data folder, which users may change, on the
// very file that then stays, goes or is installed: the folder is opened from
// its drive's root without passing a link, the package in it without
// following a link, and the package is held (HeldPackage) while the check
// reads it through its handle. A package the check refuses goes through that
// folder's handle, so a folder swapped for a link meanwhile sends no deletion
// elsewhere; one to be installed stays held.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cache/HeldPackage.h"

namespace TrelisInstaller {

// What becomes of a checked package: it is used, it stays unused, or it goes.
enum class PackageVerdict { Use, Skip, Delete };

// The check of a held package: what becomes of it.
using PackageCheckOnHeld = std::function<PackageVerdict(const HeldPackage& held)>;

// Checks the package at `path` (a full path) through `check`, which is given
// the held file, and carries out its verdict; answers the verdict carried
// out. Where no regular file stands at `path` the check is not asked and the
// answer is Skip: a link standing at the name is deleted as a link; a folder
// on the way that is a link, or one that cannot be opened, leaves everything
// as it is.
PackageVerdict CheckCachedPackage(const std::wstring& path, const PackageCheckOnHeld& check);

// The same check; the package the check lets be used stays held, on the very
// handle the check read, and is answered. Nothing for any other verdict.
std::optional<HeldPackage> HoldCachedPackage(const std::wstring& path, const PackageCheckOnHeld& check);

}  // namespace TrelisInstaller
