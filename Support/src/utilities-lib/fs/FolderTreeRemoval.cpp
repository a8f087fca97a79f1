#include "fs/FolderTreeRemoval.h"

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/text.h>

#include "errors/ErrorText.h"

namespace FSUtilBase {

void RemoveTreeAt(const FolderHandle& parent, const std::wstring& name) {
  std::wstring failed;
  if (winsim::files::RemoveTreeAt(parent.get(), name, &failed)) return;
  const DWORD error = GetLastError();
  throw FileLayerError(winsim::ToUtf8(failed) + ": " + WinCommon::ErrorCodeToText(error), error);
}

}  // namespace FSUtilBase
