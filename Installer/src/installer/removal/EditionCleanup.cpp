/*
 * Unregisters an edition's service programs and add-in libraries, and lists the files, folders,
 * shortcuts and registry keys that still exist for it. Both kinds of work start from the edition's
 * table row and from folder paths computed anew at each call, where an empty path means there is
 * no such folder. The listing functions delete nothing; they return names for the caller to act
 * on. Unregistering runs programs out of the edition's own folders, so it has to come before those
 * folders are deleted.
 */
#include "removal/EditionCleanup.h"

#include <algorithm>
#include <set>

#include <winsim/environment.h>
#include <winsim/files.h>

#include "errors/Exception.h"
#include "registry/Registry.h"
#include "removal/EditionFolders.h"
#include "removal/EditionTraits.h"
#include "removal/ProcessHelpers.h"
#include "removal/RegistryHelpers.h"

namespace RemovalTool {
namespace {

bool Exists(const std::wstring& path) {
  return PathFileExistsW(path.c_str()) != FALSE;
}

// regsvr32 /u /s for a library, by the full path of the system's program.
void UnregisterLibrary(const std::wstring& library) {
  const std::wstring regsvr32 = SystemProgramPath(L"regsvr32.exe");
  if (regsvr32.empty()) return;
  RunProgramAndWait(L"\"" + regsvr32 + L"\" /u /s \"" + library + L"\"", regsvr32);
}

}  // namespace

void UnregisterServices(const EditionData& edition) {
  for (const auto& [service, program] : GetServices(edition.id)) {
    if (service.empty()) continue;
    // An empty folder is still passed on as an empty path: UnregisterServerExe then stops the
    // service but runs nothing.
    for (const std::wstring& folder : {ProgramFilesFolder(edition), NativeProgramFilesFolder(edition)})
      UnregisterServerExe(service, folder.empty() ? L"" : folder + program);
  }
}

void UnregisterAddins(const EditionData& edition) {
  for (const std::wstring& library : GetAddinDllList()) {
    for (const std::wstring& folder : {ProgramFilesFolder(edition), NativeProgramFilesFolder(edition)})
      if (!folder.empty() && Exists(folder + library)) UnregisterLibrary(folder + library);
  }
}

std::vector<std::wstring> GetInstalledFiles(const EditionData& edition) {
  // The set drops a path that two of these functions return alike, so its tree is not listed
  // twice. The comparison is by exact text, case included.
  const std::set<std::wstring> folders{ProgramFilesFolder(edition),   NativeProgramFilesFolder(edition),
                                       CommonAppDataFolder(edition),  AppDataFolder(edition),
                                       CommonProgramsFolder(edition), ManagerFolder(edition),
                                       CompanyAppDataFolder(edition)};
  std::vector<std::wstring> files;
  for (const std::wstring& folder : folders)
    if (!folder.empty() && Exists(folder)) CollectFoldersRecursive(folder, files);
  const std::wstring shortcut = std::wstring(edition.productName) + L".lnk";
  // The desktop folder comes without a final separator, unlike Quick Launch below, so one is added
  // here.
  if (const std::wstring desktop = CommonDesktopFolder();
      !desktop.empty() && Exists(desktop + L"\\" + shortcut))
    files.push_back(desktop + L"\\" + shortcut);
  if (const std::wstring quickLaunch = QuickLaunchFolder();
      !quickLaunch.empty() && Exists(quickLaunch + shortcut))
    files.push_back(quickLaunch + shortcut);
  return files;
}

std::wstring SoftwareKeyPath(const EditionData& edition) {
  return L"Software\\" + std::wstring(edition.productName);
}

std::wstring DefaultUserKeyPath(const EditionData& edition) {
  return L".DEFAULT\\Software\\" + std::wstring(edition.productName);
}

std::vector<std::wstring> GetRegistryKeys(const EditionData& edition) {
  std::vector<std::wstring> keys;
  // One try block spans all the groups: an exception in one skips the groups after it, but keeps
  // what is already in the list.
  try {
    CollectRegistryKeyTree(HKEY_CURRENT_USER, SoftwareKeyPath(edition), keys);
    CollectRegistryKeyTree(HKEY_LOCAL_MACHINE, SoftwareKeyPath(edition), keys);
    for (const std::wstring& name : GetRegistryProductNames(edition.id)) {
      const std::wstring path = std::wstring(ServicesKeyPath) + L"\\" + name;
      if (WinCommon::Registry::KeyExists(HKEY_LOCAL_MACHINE, path))
        keys.push_back(L"HKEY_LOCAL_MACHINE\\" + path);
    }
    const std::wstring uninstall = kUninstallKey + std::wstring(edition.uninstallEntry);
    if (WinCommon::Registry::KeyExists(HKEY_LOCAL_MACHINE, uninstall))
      keys.push_back(L"HKEY_LOCAL_MACHINE\\" + uninstall);
    CollectRegistryKeyTree(HKEY_USERS, DefaultUserKeyPath(edition), keys);
  } catch (const WinCommon::Exception&) {
    // What was found before the unreadable key is listed all the same.
  }
  // Reversing the whole list also turns the groups round: the default user's tree comes first and
  // the current user's last.
  std::reverse(keys.begin(), keys.end());
  return keys;
}

}  // namespace RemovalTool
