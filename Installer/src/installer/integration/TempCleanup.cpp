#include "integration/TempCleanup.h"

#include <exception>
#include <optional>
#include <sstream>
#include <string>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/process.h>
#include <winsim/sysinfo.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "folders/ProductFolders.h"
#include "fs/FSUtilBase.h"
#include "fs/FolderHandle.h"
#include "fs/FolderTreeRemoval.h"
#include "log/Log.h"
#include "os/OsVersion.h"
#include "update/VerifiedStart.h"

namespace TrelisInstaller {
namespace {

constexpr int kCommonPrograms = 0x17;  // CSIDL_COMMON_PROGRAMS

std::wstring StartMenuFolder() {
  return FSUtilBase::GetSpecialFolderPath(kCommonPrograms) + L"\\Quorvel 20";
}

constexpr wchar_t kUninstallShortcut[] = L"Uninstall Quorvel 20.lnk";

// On Windows 10 and 11, deletes the uninstall shortcut of the Start-menu
// folder `group`.
void UninstallShortcut(const FSUtilBase::FolderHandle& group) {
  if (OsVersion::Instance().GetVersion() != 10) return;
  LOG_INST(Debug) << L"Remove " << winsim::winpath::Join(group.path(), kUninstallShortcut);
  group.DeleteEntry(kUninstallShortcut);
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
  // The user's temporary folder is theirs to change: it is opened without
  // passing a link and emptied through its handle, and a link found on the
  // way leaves everything behind it alone. Both folders are in it: it is
  // opened once for the two.
  const std::wstring folders[] = {GetInstallerTempDir(), FSUtilBase::GetTempDir() + L"Quorvel 20"};
  std::optional<FSUtilBase::FolderHandle> temp;
  std::wstring tempPath;
  for (const std::wstring& folder : folders) {
    try {
      const std::wstring parent = winsim::winpath::Parent(folder);
      if (!temp || tempPath != parent) {
        temp = FSUtilBase::FolderHandle::Open(parent);
        tempPath = parent;
      }
      const std::wstring name = winsim::winpath::FileName(folder);
      if (FSUtilBase::FileHandle(temp->OpenEntry(name, FILE_READ_ATTRIBUTES)).get() == INVALID_HANDLE_VALUE)
        throw FSUtilBase::FileLayerError(winsim::ToUtf8(folder), GetLastError());
      LOG_INST(Debug) << L"Remove temp folder \"" << folder << L'"';
      FSUtilBase::RemoveTreeAt(*temp, name);
    } catch (const FSUtilBase::FileLayerError& e) {
      if (e.error() == ERROR_FILE_NOT_FOUND || e.error() == ERROR_PATH_NOT_FOUND) {
        LOG_INST(Debug) << L"Not found temp folder \"" << folder << L'"';
      } else {
        LOG_INST(Error) << "Failed to remove temp folder: " << e.what();
      }
    }
  }
}

void RemoveCommonDirShortcut() {
  // The group is opened once without passing a link, and its shortcuts and
  // then the group itself go through that handle: a group swapped for a link
  // meanwhile is not reached.
  try {
    const FSUtilBase::FolderHandle group =
        FSUtilBase::FolderHandle::Open(StartMenuFolder(), FSUtilBase::FolderHandle::Use::Delete);
    const std::wstring shortcuts[] = {L"Quorvel 20.lnk", L"Uninstall or Modify Quorvel 20.lnk",
                                      kUninstallShortcut};
    LOG_INST(Debug) << L"RemoveCommonDirShortcuts " << winsim::winpath::Join(group.path(), shortcuts[0])
                    << L"\n"
                    << winsim::winpath::Join(group.path(), shortcuts[1]) << L"\n"
                    << winsim::winpath::Join(group.path(), shortcuts[2]);
    for (const std::wstring& shortcut : shortcuts) group.DeleteEntry(shortcut, &shortcut == &shortcuts[0]);
    UninstallShortcut(group);
    LOG_INST(Debug) << L"RemoveDirectory " << group.path();
    group.Delete();
  } catch (const FSUtilBase::FileLayerError& e) {
    if (e.error() != ERROR_FILE_NOT_FOUND && e.error() != ERROR_PATH_NOT_FOUND) {
      LOG_INST(Warning) << e.what();
    }
  } catch (const std::exception& e) {
    LOG_INST(Warning) << e.what();
  }
}

}  // namespace TrelisInstaller
