#include "selfupdate/StaleTempCopies.h"

#include <winsim/files.h>
#include <winsim/winpath.h>

#include <exception>
#include <string>
#include <vector>

#include "folders/ProductFolders.h"
#include "fs/FSUtilBase.h"
#include "log/Log.h"

namespace TrelisInstaller {
namespace {

// The folders directly in `folder`, as folder\name; links among them count as folders.
std::vector<std::wstring> Subfolders(const std::wstring& folder) {
  std::vector<std::wstring> found;
  WIN32_FIND_DATAW entry{};
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L".." && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      found.push_back(folder + L"\\" + name);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return found;
}

}  // namespace

void RemoveStaleTempCopies() {
  std::wstring running;
  try {
    running = winsim::winpath::Parent(GetCurrentExePath());
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
    return;
  }
  for (const std::wstring& version : Subfolders(GetInstallerTempDir())) {
    for (const std::wstring& copy : Subfolders(version)) {
      if (winsim::winpath::Equal(copy, running)) continue;
      LOG_INST(Debug) << L"Remove the stale copy folder \"" << copy << L'"';
      try {
        FSUtilBase::RemoveFolderTree(copy);
      } catch (const std::exception& e) {
        LOG_INST(Warning) << "Cannot remove a stale copy folder: " << e.what();
      }
    }
    RemoveDirectoryW(version.c_str());
  }
}

UnstartedCopyFolder::~UnstartedCopyFolder() {
  if (folder_.empty()) return;
  try {
    LOG_INST(Debug) << L"Remove the unstarted copy's folder \"" << folder_ << L'"';
    FSUtilBase::RemoveFolderTree(folder_);
  } catch (const std::exception& e) {
    LOG_INST(Warning) << "Cannot remove the unstarted copy's folder: " << e.what();
  }
}

}  // namespace TrelisInstaller
