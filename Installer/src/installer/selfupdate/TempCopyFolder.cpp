#include "selfupdate/TempCopyFolder.h"

#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/process.h>
#include <winsim/text.h>

#include <stdexcept>
#include <system_error>

#include "errors/ErrorText.h"
#include "folders/ProductFolders.h"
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

std::wstring MakeTempCopyFolder(const std::wstring& version) {
  const std::wstring versionFolder = GetInstallerTempDir() + L"\\" + version;
  const std::wstring folder = versionFolder + L"\\" + GuidUtil::GenerateGuid(false);
  LOG_INST(Debug) << L"Prepare temp folder " << folder;
  CreateFolderTree(versionFolder);
  if (!CreateDirectoryW(folder.c_str(), nullptr)) {
    const DWORD code = GetLastError();
    throw std::system_error(
        static_cast<int>(code), std::system_category(),
        "Failed to create folder " + winsim::ToUtf8(folder) + ": " + WinCommon::ErrorCodeToText(code));
  }
  if (IsElevated() && !RestrictToAdministrators(folder))
    throw std::runtime_error("Cannot restrict " + winsim::ToUtf8(folder) + " to administrators");
  return folder;
}

}  // namespace TrelisInstaller
