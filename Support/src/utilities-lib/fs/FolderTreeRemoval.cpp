/*
 * Deletes folder trees in two ways. DeleteTreeThrough and DeleteContents call each other down the
 * tree, go on past failures and report each through the callback with a shared handle, so an entry
 * can be tried again after the walk has returned. RemoveTreeAt leaves the walk to the file layer
 * and throws at the first failure.
 */
#include "fs/FolderTreeRemoval.h"

#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/text.h>

#include "errors/ErrorText.h"

namespace FSUtilBase {
namespace {

void DeleteContents(const std::shared_ptr<const FolderHandle>& folder, const std::wstring& path,
                    bool clearReadOnly, const UndeletedEntries& undeleted) {
  std::vector<FolderHandle::Entry> entries;
  try {
    entries = folder->List();
  } catch (const FileLayerError&) {
    // Not reported here: the caller still tries to delete the folder, and reports it if that
    // fails.
    return;
  }
  for (const FolderHandle::Entry& entry : entries) {
    if (entry.IsFolder()) continue;
    // A link keeps its attributes even with `clearReadOnly`.
    const DWORD error = folder->DeleteEntry(entry.name, clearReadOnly && !entry.IsLink());
    if (error != ERROR_SUCCESS)
      undeleted({folder, entry.name, path + L"\\" + entry.name, false, error, nullptr});
  }
  for (const FolderHandle::Entry& entry : entries)
    if (entry.IsFolder())
      DeleteTreeThrough(folder, entry.name, path + L"\\" + entry.name, clearReadOnly, undeleted);
}

}  // namespace

// For a folder T holding file f and subfolder S with file g, the deletions run f, g, S, T, as a
// folder has to be empty before it can go.
void DeleteTreeThrough(const std::shared_ptr<const FolderHandle>& parent, const std::wstring& name,
                       const std::wstring& path, bool clearReadOnly, const UndeletedEntries& undeleted) {
  // An empty name would stand for `parent` itself.
  if (name.empty()) {
    undeleted({nullptr, name, path, true, ERROR_INVALID_NAME, nullptr});
    return;
  }
  std::shared_ptr<const FolderHandle> folder;
  try {
    folder = std::make_shared<const FolderHandle>(parent->OpenFolder(name, FolderHandle::Use::Delete));
  } catch (const LinkedPathError&) {
    // The entry is a link, perhaps swapped in since the listing: the link itself is deleted, and a
    // failure is reported as a file.
    if (const DWORD error = parent->DeleteEntry(name); error != ERROR_SUCCESS)
      undeleted({parent, name, path, false, error, nullptr});
    return;
  } catch (const FileLayerError& error) {
    undeleted({parent, name, path, true, error.error(), nullptr});
    return;
  }
  DeleteContents(folder, path, clearReadOnly, undeleted);
  // Reported with its own handle and an empty name, so a retry reaches this very folder whatever
  // bears its name by then.
  if (const DWORD error = folder->Delete(); error != ERROR_SUCCESS)
    undeleted({folder, {}, path, true, error, parent});
}

void RemoveTreeAt(const FolderHandle& parent, const std::wstring& name) {
  std::wstring failed;
  if (winsim::files::RemoveTreeAt(parent.get(), name, &failed)) return;
  const DWORD error = GetLastError();
  throw FileLayerError(winsim::ToUtf8(failed) + ": " + WinCommon::ErrorCodeToText(error), error);
}

}  // namespace FSUtilBase
