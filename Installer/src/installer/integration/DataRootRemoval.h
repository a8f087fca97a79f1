// Removal of the product's data root, a folder that users may make before the
// product is installed and may change while it is removed.
#pragma once

#include <string>

namespace TrelisInstaller {

// Deletes the folder `root` (a full Windows path) with everything in it
// through the handles of its folders, opened from its parent without passing
// a link: a folder swapped for a link while the walk runs sends no deletion
// elsewhere, and a link met on the way goes as a link. A file that cannot be
// deleted now (the running installer copy) first takes an unpredictable name
// in its folder and is left to the forced removal under that name, so that
// its later deletion by path reaches no file of that name elsewhere; one that
// cannot even be renamed (held open without delete sharing) stays, and so do
// the folders holding such files. Logs what stays; never throws.
void RemoveDataRoot(const std::wstring& root);

}  // namespace TrelisInstaller
