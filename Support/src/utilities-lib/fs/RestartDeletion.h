// Deletion at the next restart of Windows of an entry of a folder that users
// can change. The restart deletes by path, after the folders on the way may
// have been swapped for links: the entry first takes an unpredictable name
// (AsideName) in its folder, through the folder's handle, and only that name
// is recorded, so a folder swapped by then leads the deletion to no file of
// that name.
#pragma once

#include <optional>
#include <string>

#include <winsim/types.h>

#include "fs/FolderHandle.h"

namespace FSUtilBase {

// Renames `entry`, the entry `name` of `folder` opened with DELETE, through
// the folder's handle to an unpredictable name (AsideName); that name, or
// nothing when it cannot be renamed (also when `entry` is invalid).
std::optional<std::wstring> SetAside(const FolderHandle& folder, HANDLE entry, const std::wstring& name);

// Sets the file or link `name` of `folder` aside and records the new name for
// deletion at the next restart (which takes administrator rights); the
// Windows error, ERROR_SUCCESS when recorded. An entry that cannot be renamed
// (held open without delete sharing) is not recorded.
DWORD DeleteAtRestart(const FolderHandle& folder, const std::wstring& name);

}  // namespace FSUtilBase
