// Removal of a folder with everything in it, for folders that other users can
// change: the folder is named relative to a folder opened through
// FolderHandle, and the machine walks the tree below it through descriptors,
// never following a link, so a link planted on the way or swapped in while
// the removal runs sends no deletion elsewhere. Any depth works.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <winsim/errors.h>
#include <winsim/types.h>

#include "fs/FolderHandle.h"

namespace FSUtilBase {

// Deletes the folder `name` of `parent` and everything in it, each entry under
// the rules of the file calls; a link met on the way, `name` itself too, is
// deleted as a link and what it points to is left. Stops at the first entry
// that cannot be deleted (what went before stays deleted) and throws
// FileLayerError naming it, with its Windows error (ERROR_FILE_NOT_FOUND when
// `name` does not exist).
void RemoveTreeAt(const FolderHandle& parent, const std::wstring& name);

// An entry that DeleteTreeThrough could not delete, named through a folder
// handle the walk held: the file, link or folder `name` of `folder`, or
// `folder` itself when `name` is empty; no folder when there is nothing to
// try again through. `path` names it for people.
struct UndeletedEntry {
  std::shared_ptr<const FolderHandle> folder;
  std::wstring name;
  std::wstring path;
  bool isFolder = false;
  DWORD error = ERROR_SUCCESS;
  // For `folder` itself: the folder the walk opened it through.
  std::shared_ptr<const FolderHandle> parent;
};
using UndeletedEntries = std::function<void(const UndeletedEntry&)>;

// Deletes the entry `name` of `parent` (`path`, without a final separator,
// names it in reports): a file or link as it is, a folder depth first, each
// folder listed and emptied through the handle it was opened with, its files
// and links first, then its subfolders, then the folder itself. A folder
// renamed and replaced by a link meanwhile is still the folder that was
// opened; a link is never entered. With `clearReadOnly`, read-only files lose
// that attribute first. Goes on past what cannot be deleted, handing each
// such entry to `undeleted` (an entry already gone too, with
// ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND).
void DeleteTreeThrough(const std::shared_ptr<const FolderHandle>& parent, const std::wstring& name,
                       const std::wstring& path, bool clearReadOnly, const UndeletedEntries& undeleted);

}  // namespace FSUtilBase
