// What ties the installed product into the user's desktop: the desktop and
// Quick Launch shortcuts with the record of the user's choice, the .pdf
// association's removal, the start of the product application and the stop
// of its add-in service. Nothing here reports a failure to its caller.
#pragma once

#include <string>

#include <winsim/types.h>

namespace TrelisInstaller {

// "quorvel.exe".
std::wstring GetAppExeName();
// "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvel 20" (HKLM).
std::wstring GetUninstallKeyPath();

// Writes one Shell Link to `target` at `linkPath` through the atomic writer
// (its folder opened without passing a link), replacing a link found there;
// E_ACCESSDENIED when it cannot be written, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)
// when its folder is missing (the folder is not made), 2 when `target` is missing, and
// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), writing nothing, when the
// target's full path or `linkPath` has MAX_PATH characters or more.
HRESULT CreateShortcut(const std::wstring& target, const std::wstring& linkPath, const wchar_t* arguments);
// Each writes its shortcut to the application and records its path under
// HKCU "Desktop Shortcut" / "Quick Launch Shortcut", written even when the
// link could not be saved.
void CreateDesktopShortcut();
void CreateQuickLaunchShortCut();
// Each deletes its shortcut file, or a link in its place; the record stays.
void RemoveDesktopShortcut();
void RemoveQuickLaunchShortCut();
// Re-creates the shortcuts whose records exist, at today's folders.
void RestoreShortcuts();
// Removes the product's ProgID "Quorvel 20" (the .pdf association).
void UnSetApplicationAsDefault();
// The uninstall entry's "EstimatedSize": the selected modules' size in KiB.
unsigned long long EstimatedSizeOfApp();
// Writes the selected modules' size into the uninstall entry's "EstimatedSize" (KiB).
void SetEstimatedSizeOfApp();
// Stops the add-in service "Quorvel 20 Tessel" when it runs.
void StopTesselService();
// Starts the product application of the install folder as the desktop's
// user, else (unless this installer runs elevated, which the application
// would inherit) through the shell with this installer's rights, and reports
// to analytics whether either start was made.
void RunApplication();
// Once per process: the shortcuts and the application's start as the run's
// options choose, then the thank-you page when the settings show it.
void ExecDefaultSettings();

// The product's ProgID under HKEY_CLASSES_ROOT.
class ProgIdAssociation {
 public:
  explicit ProgIdAssociation(std::wstring progId) : progId_(std::move(progId)) {}
  // Deletes the ProgID with its verbs and tells the shell that associations changed.
  void Remove() const;

 private:
  std::wstring progId_;
};

}  // namespace TrelisInstaller
