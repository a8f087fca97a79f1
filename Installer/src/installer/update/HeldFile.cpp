#include "update/HeldFile.h"

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/text.h>

#include <system_error>

#include "errors/ErrorText.h"

namespace TrelisInstaller {

HeldFile::HeldFile(const std::wstring& path)
    : handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {
  if (handle_ == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    throw std::system_error(static_cast<int>(code), std::system_category(),
                            "Cannot hold " + winsim::ToUtf8(path) + ": " + WinCommon::ErrorCodeToText(code));
  }
}

HeldFile::~HeldFile() {
  CloseHandle(handle_);
}

}  // namespace TrelisInstaller
