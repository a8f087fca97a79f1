#include "selfupdate/TempCopyFolder.h"

#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/process.h>
#include <winsim/text.h>

#include <stdexcept>
#include <system_error>

#include "folders/ProductFolders.h"
#include "fs/FolderHandle.h"
#include "guid/GuidUtil.h"
#include "log/Log.h"
#include "security/AdministratorsOnly.h"

namespace TrelisInstaller {

bool IsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool known = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  CloseHandle(token);
  return known && elevation.TokenIsElevated != 0;
}

FSUtilBase::FolderHandle MakeTempCopyFolder(const std::wstring& version) {
  const std::wstring versionFolder = GetInstallerTempDir() + L"\\" + version;
  const std::wstring name = GuidUtil::GenerateGuid(false);
  const std::wstring folder = versionFolder + L"\\" + name;
  LOG_INST(Debug) << L"Prepare temp folder " << folder;
  // The user's temporary folder is theirs to change: each folder on the way
  // is opened or made without passing a link, and the copy's folder is made
  // in the version folder that was opened; its list is set through the
  // handle that made it.
  try {
    FSUtilBase::FolderHandle copyFolder = FSUtilBase::FolderHandle::OpenOrCreate(versionFolder)
                                              .CreateFolder(name, FSUtilBase::FolderHandle::Creation::New,
                                                            FSUtilBase::FolderHandle::Use::Secure);
    if (IsElevated() && !RestrictToAdministrators(copyFolder.get()))
      throw std::runtime_error("Cannot restrict " + winsim::ToUtf8(folder) + " to administrators");
    return copyFolder;
  } catch (const FSUtilBase::FileLayerError& e) {
    throw std::system_error(
        static_cast<int>(e.error()), std::system_category(),
        "Failed to create folder " + winsim::ToUtf8(folder) + ": " +
            (e.error() == ERROR_DIRECTORY ? "a file of that name is in the way" : e.what()));
  }
}

}  // namespace TrelisInstaller
