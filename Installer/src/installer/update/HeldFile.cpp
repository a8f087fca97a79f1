/*
 * Opens a file with read sharing only and keeps the handle until destruction, so reads and renames
 * through it act on the same opened file. Both constructors either end with a valid handle or
 * throw, so RenameTo and the destructor use it untested. The folder form also examines what it
 * opened before accepting it.
 */
#include "update/HeldFile.h"

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handle_files.h>
#include <winsim/handles.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "errors/ErrorText.h"

namespace TrelisInstaller {

namespace {

ACCESS_MASK AccessFor(HeldFile::Use use) {
  // Renaming through a handle needs DELETE access, which has to be requested at opening.
  return GENERIC_READ | (use == HeldFile::Use::ReadAndRename ? DELETE : 0);
}

[[noreturn]] void ThrowNotHeld(const std::wstring& path, DWORD code) {
  throw std::system_error(static_cast<int>(code), std::system_category(),
                          "Cannot hold " + winsim::ToUtf8(path) + ": " + WinCommon::ErrorCodeToText(code));
}

}  // namespace

HeldFile::HeldFile(const std::wstring& path, Use use)
    : handle_(CreateFileW(path.c_str(), AccessFor(use), FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {
  if (handle_ == INVALID_HANDLE_VALUE) ThrowNotHeld(path, GetLastError());
}

HeldFile::HeldFile(const FSUtilBase::FolderHandle& folder, const std::wstring& name, Use use)
    : handle_(folder.OpenEntry(name, AccessFor(use), FILE_SHARE_READ)) {
  const std::wstring path = winsim::winpath::Join(folder.path(), name);
  if (handle_ == INVALID_HANDLE_VALUE) ThrowNotHeld(path, GetLastError());
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = GetFileInformationByHandle(handle_, &information);
  // Saved before CloseHandle can overwrite it; used only when the query failed.
  const DWORD code = GetLastError();
  const DWORD attributes = information.dwFileAttributes;
  if (known && !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) return;
  // A constructor that throws runs no destructor, so the handle is closed here.
  CloseHandle(handle_);
  if (!known) ThrowNotHeld(path, code);
  // A link to a folder can carry both attributes and is reported as a link.
  ThrowNotHeld(path, attributes & FILE_ATTRIBUTE_REPARSE_POINT ? ERROR_STOPPED_ON_SYMLINK : ERROR_DIRECTORY);
}

HeldFile::~HeldFile() {
  CloseHandle(handle_);
}

void HeldFile::RenameTo(const std::wstring& path) const {
  // The structure already has room for one WCHAR of the name, so the zero-filled buffer keeps a
  // null after it; a 20-character path adds 40 bytes.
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
