#include "update/HeldFile.h"

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handle_files.h>
#include <winsim/handles.h>
#include <winsim/text.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "errors/ErrorText.h"

namespace TrelisInstaller {

HeldFile::HeldFile(const std::wstring& path, Use use)
    : handle_(CreateFileW(path.c_str(), GENERIC_READ | (use == Use::ReadAndRename ? DELETE : 0),
                          FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
  if (handle_ == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    throw std::system_error(static_cast<int>(code), std::system_category(),
                            "Cannot hold " + winsim::ToUtf8(path) + ": " + WinCommon::ErrorCodeToText(code));
  }
}

HeldFile::~HeldFile() {
  CloseHandle(handle_);
}

void HeldFile::RenameTo(const std::wstring& path) const {
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + path.size() * sizeof(WCHAR));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(path.size() * sizeof(WCHAR));
  std::copy(path.begin(), path.end(), info->FileName);
  if (!SetFileInformationByHandle(handle_, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) {
    const DWORD code = GetLastError();
    throw std::system_error(
        static_cast<int>(code), std::system_category(),
        "Cannot rename the held file to " + winsim::ToUtf8(path) + ": " + WinCommon::ErrorCodeToText(code));
  }
}

}  // namespace TrelisInstaller
