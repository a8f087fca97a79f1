/*
 * Deletes a folder tree through open folder handles and deals with what the walk leaves behind.
 * The callback sorts the leftovers: entries already missing are ignored, folders and entries
 * without a folder handle are logged and stay, and files are renamed and queued for the forced
 * removal. Errors thrown by the file layer end in the log.
 */
#include "integration/DataRootRemoval.h"

#include <memory>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/winpath.h>

#include "fs/FileHandle.h"
#include "fs/FolderHandle.h"
#include "fs/FolderTreeRemoval.h"
#include "fs/ForcedRemoval.h"
#include "fs/RestartDeletion.h"
#include "log/Log.h"

namespace TrelisInstaller {
namespace {

using FSUtilBase::FolderHandle;

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The file `name` of `folder` could not be deleted with `error`: renamed
// through the folder's handle, it goes to the forced removal under its new name.
void LeaveToForcedRemoval(const std::shared_ptr<const FolderHandle>& folder, const std::wstring& name,
                          const std::wstring& path, DWORD error) {
  // Renaming through a handle needs DELETE access, the same right that a deletion needs.
  const FSUtilBase::FileHandle entry(folder->OpenEntry(name, DELETE));
  const auto aside = FSUtilBase::SetAside(*folder, entry.get(), name);
  if (!aside) {
    LOG_INST(Warning) << L"Failed to remove " << path << L". Error:" << error << L"; it stays";
    return;
  }
  LOG_INST(Warning) << L"Failed to remove " << path << L". Error:" << error << L"; removed later as "
                    << *aside;
  // The queue gets the shared folder handle and the path rebuilt with the new name: C:\Data\a.exe
  // set aside as b becomes C:\Data\b.
  FSUtilBase::ForcedRemoval::Instance().AddFile(folder, *aside,
                                                winsim::winpath::Join(winsim::winpath::Parent(path), *aside));
}

}  // namespace

void RemoveDataRoot(const std::wstring& root) {
  try {
    const auto parent =
        std::make_shared<const FolderHandle>(FolderHandle::Open(winsim::winpath::Parent(root)));
    FSUtilBase::DeleteTreeThrough(parent, winsim::winpath::FileName(root), root, true,
                                  [](const FSUtilBase::UndeletedEntry& entry) {
                                    // Something else deleted it first, which is the result wanted.
                                    if (IsMissing(entry.error)) return;
                                    if (entry.isFolder || !entry.folder) {
                                      LOG_INST(Warning) << L"Failed to remove " << entry.path << L". Error:"
                                                        << entry.error << L"; it stays";
                                      return;
                                    }
                                    LeaveToForcedRemoval(entry.folder, entry.name, entry.path, entry.error);
                                  });
  } catch (const FSUtilBase::FileLayerError& e) {
    // A missing parent means there is no root to delete, so nothing is logged.
    if (!IsMissing(e.error())) {
      LOG_INST(Warning) << e.what();
    }
  }
}

}  // namespace TrelisInstaller
