// DeleteFolderEx: removal of a folder tree, handing what resists to the forced removal.
#include <stdexcept>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "errors/ErrorText.h"
#include "fs/FSUtilBase.h"
#include "fs/ForcedRemoval.h"
#include "log/Log.h"

namespace FSUtilBase {
namespace {

struct Subfolder {
  std::wstring path;
  bool link = false;  // a junction or folder symbolic link
};

void _ForceRemoveFile(const std::wstring& path, ForcedRemoval& forced) {
  LOG_UTIL(Warning) << L"force-removing file: " << path;
  forced.AddFile(path);
}

void _ForceRemoveDir(const std::wstring& path, ForcedRemoval& forced) {
  LOG_UTIL(Warning) << L"force-removing dir: " << path;
  forced.AddFolder(path);
}

// One level of the tree, read completely before anything is deleted.
void ListFolder(const std::wstring& folder, std::vector<std::wstring>& files,
                std::vector<Subfolder>& folders) {
  WIN32_FIND_DATAW data{};
  const HANDLE find = FindFirstFileW(winsim::winpath::Join(folder, L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = winsim::winpath::Join(folder, name);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      folders.push_back({path, (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
    else
      files.push_back(path);
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

}  // namespace

void DeleteFolderEx(const std::wstring& folder, ForcedRemoval& forced) {
  // Folder entries removed with RemoveDirectoryW, in order: the links of this
  // level (never what they point to), then the folder itself, or only the
  // folder when it is itself a link.
  std::vector<std::wstring> entries;
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    std::vector<std::wstring> files;
    std::vector<Subfolder> folders;
    ListFolder(folder, files, folders);
    for (const std::wstring& file : files) {
      if (DeleteFileW(file.c_str())) continue;
      const DWORD error = GetLastError();
      LOG_UTIL(Warning) << L"Failed to remove " << file << L". Error:" << error << L" ("
                        << WinCommon::ErrorCodeToTextW(error, WinCommon::kEnglishLanguageId)
                        << L"). Go to force removing ...";
      _ForceRemoveFile(file, forced);
    }
    for (const Subfolder& sub : folders) {
      if (sub.link)
        entries.push_back(sub.path);
      else
        DeleteFolderEx(sub.path, forced);
    }
  }
  entries.push_back(folder);
  for (const std::wstring& entry : entries) {
    if (RemoveDirectoryW(entry.c_str())) continue;
    const DWORD error = GetLastError();
    LOG_UTIL(Warning) << L"Failed to remove " << entry << L". Error:" << error << L" ("
                      << WinCommon::ErrorCodeToTextW(error, WinCommon::kEnglishLanguageId)
                      << L"). Go to force removing ...";
    _ForceRemoveDir(entry, forced);
  }
}

void DeleteFolderEx(const std::wstring& folder) {
  DeleteFolderEx(folder, ForcedRemoval::Instance());
}

void RemoveFolderTree(const std::wstring& folder) {
  std::wstring failed;
  if (winsim::files::RemoveTree(folder, &failed)) return;
  const DWORD error = GetLastError();
  throw std::runtime_error("remove_all: " + winsim::ToUtf8(failed) + ": " +
                           WinCommon::ErrorCodeToText(error));
}

}  // namespace FSUtilBase
