// DeleteFolderEx: removal of a folder tree, handing what resists to the forced removal.
#include <memory>
#include <stdexcept>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "errors/ErrorText.h"
#include "fs/FSUtilBase.h"
#include "fs/FolderHandle.h"
#include "fs/FolderTreeRemoval.h"
#include "fs/ForcedRemoval.h"
#include "log/Log.h"

namespace FSUtilBase {

// Walks the tree once and queues what resisted for later tries, so the call can return while
// entries are still there. The walk reports a folder's files before its subfolders and the folder
// itself last; queueing in that order lets a later round empty a folder before it tries to delete
// it.
void DeleteFolderEx(const std::wstring& folder, ForcedRemoval& forced) {
  const std::wstring path = winsim::winpath::Normalize(folder);
  std::vector<UndeletedEntry> undeleted;
  try {
    const auto parent =
        std::make_shared<const FolderHandle>(FolderHandle::Open(winsim::winpath::Parent(path)));
    // The walk leaves the read-only flag alone (`false`), so a read-only file lands in `undeleted`
    // and loses the flag in the forced removal.
    DeleteTreeThrough(parent, winsim::winpath::FileName(path), path, false,
                      [&undeleted](const UndeletedEntry& entry) { undeleted.push_back(entry); });
  } catch (const FileLayerError& error) {
    // Nothing is opened through a link on the way, so nothing is left to retry.
    undeleted.push_back({nullptr, {}, path, true, error.error(), nullptr});
  }
  for (const UndeletedEntry& entry : undeleted) {
    LOG_UTIL(Warning) << L"Failed to remove " << entry.path << L". Error:" << entry.error << L" ("
                      << WinCommon::ErrorCodeToTextW(entry.error, WinCommon::kEnglishLanguageId)
                      << L"). Go to force removing ...";
    // Without a handle there is nothing to retry through: the entry has been logged and is not
    // queued.
    if (!entry.folder) continue;
    if (entry.isFolder) {
      LOG_UTIL(Warning) << L"force-removing dir: " << entry.path;
      forced.AddFolder(entry.folder, entry.name, entry.path);
    } else {
      LOG_UTIL(Warning) << L"force-removing file: " << entry.path;
      forced.AddFile(entry.folder, entry.name, entry.path);
    }
  }
}

void DeleteFolderEx(const std::wstring& folder) {
  DeleteFolderEx(folder, ForcedRemoval::Instance());
}

// Unlike DeleteFolderEx, this queues nothing: the first failure ends it with an exception naming
// the entry.
void RemoveFolderTree(const std::wstring& folder) {
  std::wstring failed;
  if (winsim::files::RemoveTree(folder, &failed)) return;
  // Read at once, before the string work below can overwrite it.
  const DWORD error = GetLastError();
  throw std::runtime_error("remove_all: " + winsim::ToUtf8(failed) + ": " +
                           WinCommon::ErrorCodeToText(error));
}

}  // namespace FSUtilBase
