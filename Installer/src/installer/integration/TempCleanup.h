// Removal of what the self-update and earlier installs leave behind: the
// installer's temporary folders, cleaned by a separate run of the installed
// copy ("/CleanupTempFolder"), and the product's Start-menu folder with its
// three shortcuts. Nothing here reports a failure to its caller.
#pragma once

namespace TrelisInstaller {

// Starts the installed copy with "/CleanupTempFolder" without waiting; with
// `waitForThisProcess` the run first waits for this process to end.
void StartCleanupTempDir(bool waitForThisProcess);
// Deletes the installer's temporary folder (GetInstallerTempDir) and the
// installer's and the product's folders in the user's temporary folder
// (GetUserTempDir), each only when present and holding the installer's mark
// (TempFolderMark.h); a folder that cannot be deleted whole is logged and the
// others are still handled.
void DoCleanupTempDir();
// Deletes the Start-menu folder's shortcuts and the folder when it is left
// empty, all through the folder's handle.
void RemoveCommonDirShortcut();

}  // namespace TrelisInstaller
