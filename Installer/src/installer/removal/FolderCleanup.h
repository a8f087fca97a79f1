// The removal of an earlier edition's folders: its install locations, data,
// company, manager and Program Files folders and its statistics library.
// Links (junctions, symbolic links) go as links; nothing they point to is
// entered or deleted. What cannot be deleted for lack of access is left to
// the next restart, under a new unpredictable name in its folder.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <winsim/types.h>

#include "removal/EditionTable.h"
#include "removal/SharedItems.h"

namespace RemovalTool {

// Full path -> the Windows error of its failed deletion (the first one kept).
using FailureMap = std::map<std::wstring, DWORD>;

// Deletes `folder` (ending in "\") depth first, through the folder handles
// of FSUtilBase::FolderHandle: each folder is listed and emptied through the
// handle it was opened with, so a folder renamed and replaced by a link while
// the walk runs sends no deletion elsewhere. An entry that is a link (the
// folder itself too) is removed as a link. With `clearReadOnly`, read-only
// files lose that attribute first. Failures go to `failures` (an entry refused
// for lack of access under the unpredictable name it then takes); a folder
// reached through a link above it is left alone (ERROR_STOPPED_ON_SYMLINK),
// and entries that are gone by the time they are deleted are no failures.
void DeleteFolderTree(const std::wstring& folder, FailureMap& failures, bool clearReadOnly);

// The location that Windows Installer records for the first product related
// to the upgrade code; empty when there is none or it is 260 characters or
// longer.
std::wstring GetInstallLocation(const std::wstring& upgradeCode);

// `location` as a full folder path ending in "\" when it is a folder of the
// edition's own: absolute on a drive (no UNC), "." and ".." resolved, ending
// in "\<edition's folder name>\", and neither a drive root nor the Windows,
// Program Files, program data or a user profile folder. Empty otherwise.
std::wstring EditionInstallLocation(const EditionData& edition, const std::wstring& location);

// The edition's checked install locations of its main modules (32-bit, then
// 64-bit), read from Windows Installer while the modules are installed.
std::vector<std::wstring> ReadInstallLocations(const EditionData& edition);

// True when a service of that name is installed; false also when the service
// manager cannot be asked.
bool ServiceExists(const wchar_t* serviceName);
// Stops the service and deletes it through the service manager. True when no
// such service is left.
bool DeleteServiceByName(const wchar_t* serviceName);

// Deletes the edition's folders and statistics library, except what `keep`
// says stays; the files and folders that failed with ERROR_ACCESS_DENIED
// take an unpredictable name in their folder, through its handle, and that
// name is scheduled for deletion at the next restart.
void RemoveFolders(const EditionData& edition, const std::vector<std::wstring>& installLocations,
                   const KeptItems& keep);

}  // namespace RemovalTool
