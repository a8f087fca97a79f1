#include "integration/TempCleanup.h"

#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/process.h>
#include <winsim/sysinfo.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "errors/ErrorText.h"
#include "folders/ProductFolders.h"
#include "fs/FSUtilBase.h"
#include "fs/FolderHandle.h"
#include "fs/FolderTreeRemoval.h"
#include "integration/TempFolderMark.h"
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

bool IsNotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The folders a clean-up looks at: the installer's temporary folder, and the
// installer's and the product's names in the user's temporary folder as the
// shell names it, never as a variable of the user's says.
std::vector<std::wstring> TempFolders() {
  std::vector<std::wstring> folders = {GetInstallerTempDir()};
  const std::wstring user = GetUserTempDir();
  if (user.empty()) return folders;
  for (const wchar_t* name : {kInstallerName, kProductFolder}) {
    const std::wstring folder = winsim::winpath::Join(user, name);
    if (!winsim::winpath::Equal(folder, folders.front())) folders.push_back(folder);
  }
  return folders;
}

// Deletes the folder when it holds the installer's mark, and otherwise
// nothing. The folder is opened without passing a link and emptied through
// its handle, its read-only files too; whatever cannot be deleted is logged,
// and the rest still goes. The mark goes last, with the folder, so that a
// folder left part way is still taken by the next clean-up. Throws
// FileLayerError when the folder cannot be opened (LinkedPathError for a link
// on the way).
void RemoveMarkedFolder(const std::wstring& path) {
  const auto folder = std::make_shared<const FSUtilBase::FolderHandle>(
      FSUtilBase::FolderHandle::Open(path, FSUtilBase::FolderHandle::Use::Delete));
  const std::vector<FSUtilBase::FolderHandle::Entry> entries = folder->List();
  if (!HoldsTempFolderMark(entries)) {
    LOG_INST(Warning) << L"The temp folder \"" << path << L"\" holds no mark of the installer; it stays";
    return;
  }
  LOG_INST(Debug) << L"Remove temp folder \"" << path << L'"';
  bool whole = true;
  const auto undeleted = [&whole](const FSUtilBase::UndeletedEntry& entry) {
    if (IsNotFound(entry.error)) return;
    whole = false;
    // A folder that kept an entry reported already says nothing new.
    if (entry.error == ERROR_DIR_NOT_EMPTY) return;
    LOG_INST(Error) << L"Failed to remove temp folder: " << entry.path << L": "
                    << winsim::FromUtf8(WinCommon::ErrorCodeToText(entry.error));
  };
  for (const FSUtilBase::FolderHandle::Entry& entry : entries) {
    const std::wstring entryPath = winsim::winpath::Join(path, entry.name);
    if (entry.IsFolder()) {
      // One walk takes a tree of any depth; where it stops, the entries left are tried one by one.
      try {
        FSUtilBase::RemoveTreeAt(*folder, entry.name);
      } catch (const FSUtilBase::FileLayerError&) {
        FSUtilBase::DeleteTreeThrough(folder, entry.name, entryPath, true, undeleted);
      }
    } else if (!winsim::EqualsNoCase(entry.name, kTempFolderMark)) {
      if (const DWORD error = folder->DeleteEntry(entry.name, !entry.IsLink()); error != ERROR_SUCCESS)
        undeleted({folder, entry.name, entryPath, false, error, nullptr});
    }
  }
  if (!whole) return;
  if (const DWORD error = folder->DeleteEntry(kTempFolderMark); error != ERROR_SUCCESS) {
    undeleted({folder, kTempFolderMark, winsim::winpath::Join(path, kTempFolderMark), false, error, nullptr});
    return;
  }
  if (const DWORD error = folder->Delete(); error != ERROR_SUCCESS)
    undeleted({folder, {}, path, true, error, nullptr});
}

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
  for (const std::wstring& folder : TempFolders()) {
    try {
      RemoveMarkedFolder(folder);
    } catch (const FSUtilBase::LinkedPathError& e) {
      LOG_INST(Warning) << L"The temp folder \"" << folder << L"\" is not the installer's; it stays: "
                        << winsim::FromUtf8(e.what());
    } catch (const FSUtilBase::FileLayerError& e) {
      if (IsNotFound(e.error())) {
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
