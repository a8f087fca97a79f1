/*
 * Opens or creates the data folder and restricts it to the administrators through the same handle.
 * A failure of either step ends in Refuse, which throws DataRootError with the path and the
 * reason.
 */
#include "folders/DataRoot.h"

#include <optional>
#include <string>

#include <winsim/errors.h>
#include <winsim/text.h>

#include "errors/ErrorText.h"
#include "folders/ProductFolders.h"
#include "fs/FolderHandle.h"
#include "security/AdministratorsOnly.h"

namespace TrelisInstaller {
namespace {

[[noreturn]] void Refuse(const std::string& why) {
  throw DataRootError("The data folder " + winsim::ToUtf8(RootDirPath()) +
                      " cannot be made the administrators' own: " + why);
}

}  // namespace

void SecureDataRoot() {
  // Declared outside the try so that the handle outlives it.
  std::optional<FSUtilBase::FolderHandle> root;
  try {
    root = FSUtilBase::FolderHandle::OpenOrCreate(RootDirPath(), FSUtilBase::FolderHandle::Use::Secure);
  } catch (const FSUtilBase::FileLayerError& e) {
    Refuse(e.what());
  }
  if (!RestrictToAdministrators(root->get())) Refuse(WinCommon::ErrorCodeToText(GetLastError()));
}

}  // namespace TrelisInstaller
