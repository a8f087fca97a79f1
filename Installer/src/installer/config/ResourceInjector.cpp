/*
 * Replaces two resources of an executable in one update. The changes are collected after
 * BeginUpdateResourceW and reach the file only with the final EndUpdateResourceW, so a failure on
 * either resource discards both.
 */
#include "config/ResourceInjector.h"

#include <winsim/errors.h>
#include <winsim/resource.h>
#include <winsim/text.h>

#include "config/ResourceReader.h"
#include "log/Log.h"

namespace TrelisInstaller {

namespace {
constexpr WORD kNeutral = 0;

LPVOID Bytes(const std::string& text) {
  // UpdateResourceW takes a non-const pointer but only reads the data.
  return const_cast<char*>(text.data());
}
}  // namespace

bool Inject(const std::wstring& path, const std::string& downloadText, const std::string& configText) {
  HANDLE update = BeginUpdateResourceW(path.c_str(), FALSE);
  if (!update) {
    LOG_INST(Error) << "Failed to BeginUpdateResource " << winsim::ToUtf8(path)
                    << " LastError: " << GetLastError();
    return false;
  }
  if (!UpdateResourceW(update, L"DOWNLOAD", MAKEINTRESOURCEW(kDownloadResourceId), kNeutral,
                       Bytes(downloadText), static_cast<DWORD>(downloadText.size()))) {
    // Saved first, because logging and the call that discards the update can change the last
    // error; it is put back for the caller.
    const DWORD error = GetLastError();
    LOG_INST(Error) << "Failed to UpdateResource DOWNLOAD, LastError: " << error;
    EndUpdateResourceW(update, TRUE);
    SetLastError(error);
    return false;
  }
  if (!UpdateResourceW(update, L"settings", MAKEINTRESOURCEW(kAppConfigResourceId), kNeutral,
                       Bytes(configText), static_cast<DWORD>(configText.size()))) {
    const DWORD error = GetLastError();
    LOG_INST(Error) << "Failed to UpdateResource settings, LastError: " << error;
    EndUpdateResourceW(update, TRUE);
    SetLastError(error);
    return false;
  }
  // FALSE writes the collected changes, where TRUE in the branches above drops them.
  if (!EndUpdateResourceW(update, FALSE)) {
    LOG_INST(Error) << "Failed to EndUpdateResource, LastError: " << GetLastError();
    return false;
  }
  return true;
}

}  // namespace TrelisInstaller
