/*
 * Removes copy folders of the self-update in two ways: a sweep over the temporary folder, and a
 * guard that removes one folder whose installer was not started. The sweep goes down two levels,
 * from version folders to the copy folders in them, and opens each level through its parent's
 * handle. Both treat removal as best effort: file layer errors are logged and the update goes on.
 */
#include "selfupdate/StaleTempCopies.h"

#include <winsim/errors.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include <exception>
#include <string>

#include "folders/ProductFolders.h"
#include "fs/FolderHandle.h"
#include "fs/FolderTreeRemoval.h"
#include "log/Log.h"

namespace TrelisInstaller {
namespace {

using FSUtilBase::FolderHandle;

// Deletes the copy folders of the version folder `name` of `temp` but the one
// `running` names, then the version folder when that left it empty. A link
// in the version folder's place goes as a link.
void RemoveStaleCopiesOf(const FolderHandle& temp, const std::wstring& name, const std::wstring& running) {
  try {
    const FolderHandle version = temp.OpenFolder(name, FolderHandle::Use::Delete);
    for (const FolderHandle::Entry& copy : version.List()) {
      // Plain files are left alone, and one lying here also keeps the version folder from being
      // deleted.
      if (!copy.IsFolder() && !copy.IsLink()) continue;
      const std::wstring path = winsim::winpath::Join(version.path(), copy.name);
      if (winsim::winpath::Equal(path, running)) continue;
      LOG_INST(Debug) << L"Remove the stale copy folder \"" << path << L'"';
      // Caught per folder, so one that is still in use does not stop the removal of its siblings.
      try {
        FSUtilBase::RemoveTreeAt(version, copy.name);
      } catch (const FSUtilBase::FileLayerError& e) {
        LOG_INST(Warning) << "Cannot remove a stale copy folder: " << e.what();
      }
    }
    // The result is ignored on purpose of the design: Windows refuses to delete a folder that is
    // not empty, so a version folder that still holds the running copy simply stays.
    version.Delete();
  } catch (const FSUtilBase::LinkedPathError&) {
    temp.DeleteEntry(name);
  } catch (const FSUtilBase::FileLayerError& e) {
    LOG_INST(Warning) << "Cannot remove the stale copies: " << e.what();
  }
}

}  // namespace

void RemoveStaleTempCopies() {
  std::wstring running;
  try {
    running = winsim::winpath::Parent(GetCurrentExePath());
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
    // Without the running folder's path the sweep could not tell which copy to spare, so nothing
    // is deleted.
    return;
  }
  // The temporary folder is opened without passing a link and worked in
  // through its handle.
  try {
    const FolderHandle temp = FolderHandle::Open(GetInstallerTempDir());
    for (const FolderHandle::Entry& version : temp.List())
      if (version.IsFolder() || version.IsLink()) RemoveStaleCopiesOf(temp, version.name, running);
  } catch (const FSUtilBase::FileLayerError& e) {
    // A temporary folder that does not exist yet has nothing to clean and is not worth a warning.
    if (e.error() != ERROR_FILE_NOT_FOUND && e.error() != ERROR_PATH_NOT_FOUND) {
      LOG_INST(Warning) << "Cannot remove the stale copies: " << e.what();
    }
  }
}

UnstartedCopyFolder::~UnstartedCopyFolder() {
  if (!folder_) return;
  LOG_INST(Debug) << L"Remove the unstarted copy's folder \"" << folder_->path() << L'"';
  // An exception leaving a destructor would end the process, so failures stop at the log here.
  try {
    for (const FolderHandle::Entry& entry : folder_->List()) {
      if (entry.IsFolder()) {
        FSUtilBase::RemoveTreeAt(*folder_, entry.name);
      } else if (const DWORD error = folder_->DeleteEntry(entry.name); error != ERROR_SUCCESS) {
        // DeleteEntry answers a code instead of throwing; turning it into an exception skips the
        // folder's own deletion, which would fail with an entry left inside.
        throw FSUtilBase::FileLayerError(winsim::ToUtf8(entry.name) + ": error " + std::to_string(error),
                                         error);
      }
    }
    if (const DWORD error = folder_->Delete(); error != ERROR_SUCCESS)
      throw FSUtilBase::FileLayerError("error " + std::to_string(error), error);
  } catch (const std::exception& e) {
    LOG_INST(Warning) << "Cannot remove the unstarted copy's folder: " << e.what();
  }
}

}  // namespace TrelisInstaller
