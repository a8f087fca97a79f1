/*
 * Creates and recognises the file that marks a temporary folder as the installer's own, so that
 * marking a folder twice is harmless.
 */
#include "integration/TempFolderMark.h"

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include <algorithm>

#include "fs/FileHandle.h"

namespace TrelisInstaller {

void MarkTempFolder(const FSUtilBase::FolderHandle& folder) {
  // The mark holds no bytes: made where nothing stands, it is whole as soon as it exists.
  const FSUtilBase::FileHandle mark(folder.CreateEntry(kTempFolderMark, GENERIC_WRITE));
  // A valid handle means the file was made here; it closes as `mark` goes out of scope.
  if (mark.get() != INVALID_HANDLE_VALUE) return;
  const DWORD error = GetLastError();
  // An entry of that name that already stands is accepted as it is; other failures become an
  // exception carrying the full path and the error code.
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return;
  throw FSUtilBase::FileLayerError(winsim::ToUtf8(winsim::winpath::Join(folder.path(), kTempFolderMark)) +
                                       ": creating failed (error " + std::to_string(error) + ")",
                                   error);
}

bool HoldsTempFolderMark(const std::vector<FSUtilBase::FolderHandle::Entry>& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const FSUtilBase::FolderHandle::Entry& entry) {
    // Case is ignored, as Windows file names do, so "QUORVEL20.MARK" counts too.
    return winsim::EqualsNoCase(entry.name, kTempFolderMark) && !entry.IsLink() &&
           !(entry.attributes & FILE_ATTRIBUTE_DIRECTORY);
  });
}

}  // namespace TrelisInstaller
