#include "integration/TempCleanup.h"

#include <exception>
#include <sstream>
#include <string>

#include <winsim/files.h>
#include <winsim/process.h>
#include <winsim/sysinfo.h>

#include "folders/ProductFolders.h"
#include "fs/FSUtilBase.h"
#include "log/Log.h"
#include "os/OsVersion.h"
#include "update/VerifiedStart.h"

namespace TrelisInstaller {
namespace {

constexpr int kCommonPrograms = 0x17;  // CSIDL_COMMON_PROGRAMS

std::wstring StartMenuFolder() {
  return FSUtilBase::GetSpecialFolderPath(kCommonPrograms) + L"\\Quorvel 20";
}

std::wstring UninstallShortcutPath() {
  return StartMenuFolder() + L"\\Uninstall Quorvel 20.lnk";
}

bool FolderExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

void StartCleanupTempDir(bool waitForThisProcess) {
  try {
    LOG_INST(Debug) << "Cleanup temp folder ... ";
    const std::wstring copy = GetCommonFilesDir() + L"\\" + GetInstallerFileName();
    std::wostringstream arguments;
    arguments << L"/CleanupTempFolder";
    if (waitForThisProcess) arguments << L" /ParentProcessId=" << GetCurrentProcessId();
    LOG_INST(Debug) << L"call \"" << copy << L"\" " << arguments.str();
    StartVerified(copy, arguments.str(), true);
  } catch (const std::exception& e) {
    LOG_INST(Warning) << e.what();
  } catch (...) {
    LOG_INST(Error) << "Unknown Error!";
  }
}

void DoCleanupTempDir() {
  const std::wstring folders[] = {GetInstallerTempDir(), FSUtilBase::GetTempDir() + L"Quorvel 20"};
  for (const std::wstring& folder : folders) {
    if (!FolderExists(folder)) {
      LOG_INST(Debug) << L"Not found temp folder \"" << folder << L'"';
      continue;
    }
    try {
      LOG_INST(Debug) << L"Remove temp folder \"" << folder << L'"';
      FSUtilBase::RemoveFolderTree(folder);
    } catch (const std::exception& e) {
      LOG_INST(Error) << "Failed to remove temp folder: " << e.what();
    }
  }
}

void RemoveCommonDirShortcut() {
  try {
    const std::wstring folder = StartMenuFolder();
    if (!PathFileExistsW(folder.c_str())) return;
    const std::wstring shortcuts[] = {folder + L"\\Quorvel 20.lnk",
                                      folder + L"\\Uninstall or Modify Quorvel 20.lnk",
                                      UninstallShortcutPath()};
    LOG_INST(Debug) << L"RemoveCommonDirShortcuts " << shortcuts[0] << L"\n"
                    << shortcuts[1] << L"\n"
                    << shortcuts[2];
    SetFileAttributesW(shortcuts[0].c_str(), FILE_ATTRIBUTE_NORMAL);
    for (const std::wstring& shortcut : shortcuts) DeleteFileW(shortcut.c_str());
    UninstallShortcut();
    LOG_INST(Debug) << L"RemoveDirectory " << folder;
    RemoveDirectoryW(folder.c_str());
  } catch (const std::exception& e) {
    LOG_INST(Warning) << e.what();
  }
}

void UninstallShortcut() {
  if (OsVersion::Instance().GetVersion() != 10) return;
  const std::wstring shortcut = UninstallShortcutPath();
  LOG_INST(Debug) << L"Remove " << shortcut;
  DeleteFileW(shortcut.c_str());
}

}  // namespace TrelisInstaller
