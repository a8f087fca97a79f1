// Removal of a folder with everything in it, for folders that other users can
// change: the folder is named relative to a folder opened through
// FolderHandle, and the machine walks the tree below it through descriptors,
// never following a link, so a link planted on the way or swapped in while
// the removal runs sends no deletion elsewhere. Any depth works.
#pragma once

#include <string>

#include "fs/FolderHandle.h"

namespace FSUtilBase {

// Deletes the folder `name` of `parent` and everything in it, each entry under
// the rules of the file calls; a link met on the way, `name` itself too, is
// deleted as a link and what it points to is left. Stops at the first entry
// that cannot be deleted (what went before stays deleted) and throws
// FileLayerError naming it, with its Windows error (ERROR_FILE_NOT_FOUND when
// `name` does not exist).
void RemoveTreeAt(const FolderHandle& parent, const std::wstring& name);

}  // namespace FSUtilBase
