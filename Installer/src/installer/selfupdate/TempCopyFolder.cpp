#include "selfupdate/TempCopyFolder.h"

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include <stdexcept>
#include <system_error>

#include "folders/ProductFolders.h"
#include "fs/FolderHandle.h"
#include "guid/GuidUtil.h"
#include "integration/TempFolderMark.h"
#include "log/Log.h"
#include "security/AdministratorsOnly.h"
#include "security/Elevation.h"

namespace TrelisInstaller {
namespace {

using FSUtilBase::FolderHandle;

// An elevated run gives the folder the administrators' owner and list through its handle.
void Restrict(const FolderHandle& folder, bool elevated) {
  if (elevated && !RestrictToAdministrators(folder.get()))
    throw std::runtime_error("Cannot restrict " + winsim::ToUtf8(folder.path()) + " to administrators");
}

}  // namespace

FSUtilBase::FolderHandle MakeTempCopyFolder(const std::wstring& version) {
  const std::wstring temp = GetInstallerTempDir();
  const std::wstring name = GuidUtil::GenerateGuid(false);
  const std::wstring folder = winsim::winpath::Join(winsim::winpath::Join(temp, version), name);
  LOG_INST(Debug) << L"Prepare temp folder " << folder;
  // Each folder on the way is opened or made without passing a link, the
  // folders below the temporary folder in the one opened above, and lists are
  // set through the handles that made them.
  const bool elevated = IsProcessElevated();
  try {
    const FolderHandle tempFolder =
        FolderHandle::OpenOrCreate(temp, elevated ? FolderHandle::Use::Secure : FolderHandle::Use::List);
    Restrict(tempFolder, elevated);
    MarkTempFolder(tempFolder);
    FolderHandle copyFolder = tempFolder.CreateFolder(version, FolderHandle::Creation::IfMissing)
                                  .CreateFolder(name, FolderHandle::Creation::New, FolderHandle::Use::Secure);
    Restrict(copyFolder, elevated);
    return copyFolder;
  } catch (const FSUtilBase::FileLayerError& e) {
    throw std::system_error(
        static_cast<int>(e.error()), std::system_category(),
        "Failed to create folder " + winsim::ToUtf8(folder) + ": " +
            (e.error() == ERROR_DIRECTORY ? "a file of that name is in the way" : e.what()));
  }
}

}  // namespace TrelisInstaller
