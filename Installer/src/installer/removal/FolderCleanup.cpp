/*
 * Deletes an edition's folders and its manager service, and leaves entries it was refused access
 * to for the next restart. ReadInstallLocations turns what Windows Installer reports into folder
 * paths fit for deletion; RemoveFolders takes those and adds the edition's standard folders. The
 * deletions work through folder handles and collect their failures in one map, from which the
 * refused entries are scheduled at the end. Windows Installer can name a location only while the
 * product is registered, so the locations must be read before the product is uninstalled.
 */
#include "removal/FolderCleanup.h"

#include <memory>

#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/msi.h>
#include <winsim/services.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "errors/Exception.h"
#include "fs/FileHandle.h"
#include "fs/FolderHandle.h"
#include "fs/FolderTreeRemoval.h"
#include "fs/RestartDeletion.h"
#include "removal/EditionFolders.h"
#include "removal/EditionTraits.h"
#include "removal/ProcessHelpers.h"

namespace RemovalTool {
namespace {

using FSUtilBase::FolderHandle;

// Folder paths arrive with a final separator; it has to go before Parent and FileName split off
// the folder's own name.
std::wstring WithoutFinalSeparator(const std::wstring& path) {
  return !path.empty() && path.back() == L'\\' ? path.substr(0, path.size() - 1) : path;
}

// An entry that is already gone needs no deletion, so Record does not count these errors as
// failures.
bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// An entry refused for lack of access is recorded only under the name
// LeaveToRestart gave it.
void Record(FailureMap& failures, const std::wstring& path, DWORD error) {
  if (error != ERROR_SUCCESS && error != ERROR_ACCESS_DENIED && !IsMissing(error))
    failures.emplace(path, error);
}

// Leaves the entry `name` of `folder` (held as `entry`, opened with DELETE),
// whose deletion was refused for lack of access, to the next restart. That
// deletion goes by path: the entry first takes an unpredictable name in the
// folder it is in, through the folder's handle, so that a folder on its way
// that a user swaps for a link by then leads the deletion to no file of that
// name. An entry that cannot be renamed is not scheduled; one set aside by an
// earlier walk of the same removal keeps its name.
void LeaveToRestart(FailureMap& failures, const FolderHandle& folder, HANDLE entry, const std::wstring& name,
                    const std::wstring& path) {
  // RemoveFolders passes one map to all its deletions, and an install location can be the same
  // folder as the Program Files one. The second walk then meets the entry under its new name and
  // finds that path here.
  if (failures.count(WithoutFinalSeparator(path))) return;
  // The map gets the new name joined to the old parent, because the old path no longer leads to
  // the entry when the deletion is scheduled.
  if (const auto aside = FSUtilBase::SetAside(folder, entry, name))
    failures.emplace(winsim::winpath::Join(winsim::winpath::Parent(WithoutFinalSeparator(path)), *aside),
                     ERROR_ACCESS_DENIED);
}

// Records the failed deletion of the entry `name` of `folder`.
void RecordAt(FailureMap& failures, const FolderHandle& folder, const std::wstring& name,
              const std::wstring& path, DWORD error) {
  // ERROR_SUCCESS passes through here too, and Record drops it.
  if (error != ERROR_ACCESS_DENIED) return Record(failures, path, error);
  // Renaming an entry through its handle needs DELETE access, so the entry is opened again with
  // it.
  const FSUtilBase::FileHandle entry(folder.OpenEntry(name, DELETE));
  LeaveToRestart(failures, folder, entry.get(), name, path);
}

void DeleteFileAt(const std::wstring& path, FailureMap& failures) {
  try {
    const FolderHandle folder = FolderHandle::Open(winsim::winpath::Parent(path));
    const std::wstring name = winsim::winpath::FileName(path);
    RecordAt(failures, folder, name, path, folder.DeleteEntry(name));
  } catch (const FSUtilBase::FileLayerError& error) {
    Record(failures, path, error.error());
  }
}

// Folders whose removal would take the system or other software with it.
bool IsProtected(const std::wstring& folder) {
  if (const auto windows = ShellFolder(CSIDL_WINDOWS); windows && winsim::winpath::IsWithin(folder, *windows))
    return true;
  // These are compared for equality only, because editions live inside them: C:\Program Files is
  // refused, C:\Program Files\Quorvel 2018 is not. For the Windows folder, whatever lies within it
  // is refused.
  for (int csidl : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86, CSIDL_COMMON_APPDATA, CSIDL_PROFILE})
    if (const auto shell = ShellFolder(csidl); shell && winsim::winpath::Equal(folder, *shell)) return true;
  return false;
}

}  // namespace

void DeleteFolderTree(const std::wstring& folder, FailureMap& failures, bool clearReadOnly) {
  const std::wstring path = WithoutFinalSeparator(folder);
  try {
    const auto parent =
        std::make_shared<const FolderHandle>(FolderHandle::Open(winsim::winpath::Parent(path)));
    FSUtilBase::DeleteTreeThrough(parent, winsim::winpath::FileName(path), path, clearReadOnly,
                                  [&failures](const FSUtilBase::UndeletedEntry& entry) {
                                    // Without a folder handle a refused entry cannot be renamed;
                                    // Record then ignores it, and it is not scheduled.
                                    if (entry.error != ERROR_ACCESS_DENIED || !entry.folder)
                                      return Record(failures, entry.path, entry.error);
                                    if (!entry.name.empty())
                                      return RecordAt(failures, *entry.folder, entry.name, entry.path,
                                                      entry.error);
                                    // An entry without a name stands for the folder itself. It is
                                    // already held open, so its own handle is used to rename it
                                    // within its parent.
                                    if (entry.parent)
                                      LeaveToRestart(failures, *entry.parent, entry.folder->get(),
                                                     winsim::winpath::FileName(entry.path), entry.path);
                                  });
  } catch (const FSUtilBase::FileLayerError& error) {
    Record(failures, folder, error.error());
  }
}

std::wstring GetInstallLocation(const std::wstring& upgradeCode) {
  wchar_t product[39] = {};
  if (MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, 0, product) != ERROR_SUCCESS) return {};
  wchar_t location[MAX_PATH] = {};
  DWORD chars = MAX_PATH;
  // A location too long for the buffer makes the call fail and counts as no location.
  if (MsiGetProductInfoW(product, INSTALLPROPERTY_INSTALLLOCATION, location, &chars) != ERROR_SUCCESS)
    return {};
  return location;
}

// Accepts a location only if it ends in the edition's product name, and rebuilds it without dot
// parts. For Quorvel 2018, D:\Apps\.\x\..\Quorvel 2018 gives D:\Apps\Quorvel 2018\. The work is on
// the text alone; the folder need not exist.
std::wstring EditionInstallLocation(const EditionData& edition, const std::wstring& location) {
  const wchar_t drive = winsim::winpath::DriveLetter(location);
  // The path must start with a drive, a colon and a separator. D:Apps depends on the drive's
  // current folder and fails here; the size test guards location[2].
  if (drive == 0 || location.size() < 3 || !winsim::winpath::IsSeparator(location[2])) return {};
  std::vector<std::wstring> parts;
  size_t start = 3;
  // With "<=", a location that ends in a separator gives one last empty part, which is ignored
  // below.
  while (start <= location.size()) {
    size_t end = start;
    while (end < location.size() && !winsim::winpath::IsSeparator(location[end])) ++end;
    const std::wstring part = location.substr(start, end - start);
    if (part == L"..") {
      // A ".." that would climb above the drive's root rejects the whole location.
      if (parts.empty()) return {};
      parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  // Tested after the ".." parts are resolved, so D:\Quorvel 2018\.. does not pass for the
  // edition's folder.
  if (parts.empty() || !winsim::EqualsNoCase(parts.back(), edition.productName)) return {};
  std::wstring folder = std::wstring(1, drive) + L":\\";
  for (const std::wstring& part : parts) folder += part + L"\\";
  // A fitting name is not enough: a folder of that name inside the Windows folder is still
  // refused.
  return IsProtected(folder) ? L"" : folder;
}

std::vector<std::wstring> ReadInstallLocations(const EditionData& edition) {
  std::vector<std::wstring> locations;
  const ModuleList modules = GetModules(edition.id);
  for (int id : {kMainModule, kMainModuleX64}) {
    const auto module = modules.find(id);
    // The editions from 2012 to 2015 have no X64 row.
    if (module == modules.end()) continue;
    const std::wstring folder = EditionInstallLocation(edition, GetInstallLocation(module->second.first));
    if (folder.empty()) continue;
    bool known = false;
    // Both main modules can report the same folder, which is then kept once.
    for (const std::wstring& other : locations) known = known || winsim::winpath::Equal(other, folder);
    if (!known) locations.push_back(folder);
  }
  return locations;
}

// False does not prove that the service is absent: it is also the answer when the service manager
// or the service cannot be opened.
bool ServiceExists(const wchar_t* serviceName) {
  if (!serviceName) return false;
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return false;
  return ServiceHandle(OpenServiceW(manager.get(), serviceName, SERVICE_QUERY_CONFIG)) != nullptr;
}

bool DeleteServiceByName(const wchar_t* serviceName) {
  // A service that is still running would only be marked for deletion and stay until it stops.
  StopService(serviceName);
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return false;
  ServiceHandle service(OpenServiceW(manager.get(), serviceName, DELETE));
  // A service that does not exist counts as deleted, as does one already marked below.
  // RemoveFolders relies on this to remove the manager's folder when its service is already gone.
  if (!service) return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
  return DeleteService(service.get()) || GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE;
}

void RemoveFolders(const EditionData& edition, const std::vector<std::wstring>& installLocations,
                   const KeptItems& keep) {
  FailureMap failures;
  const auto remove = [&failures](const std::wstring& folder) {
    if (!folder.empty()) DeleteFolderTree(folder, failures, false);
  };
  try {
    if (!keep.productItems)
      for (const std::wstring& location : installLocations) remove(location);
    if (!keep.productItems) {
      remove(CommonAppDataFolder(edition));
      remove(AppDataFolder(edition));
    }
    // This folder is named after the company, not the edition, so it does not depend on
    // keep.productItems but on whether another of the maker's products is still installed.
    if (!EarlierMakerProductInstalled()) remove(CompanyAppDataFolder(edition));
    // The manager's service and folder stay or go together.
    if (*edition.managerFolder && DeleteServiceByName(edition.managerFolder)) {
      // Reached only when the service is gone or marked for deletion. Read-only attributes are
      // cleared here, which the remove lambda does not ask for.
      const std::wstring manager = ManagerFolder(edition);
      if (!manager.empty()) DeleteFolderTree(manager, failures, true);
    }
    if (!keep.productItems) {
      remove(ProgramFilesFolder(edition));
      remove(NativeProgramFilesFolder(edition));
      // This library lies in the common data folder deleted above, so it is normally gone by now,
      // and the not-found error is dropped.
      const std::wstring library = StatisticsDllPath(edition);
      if (!library.empty()) DeleteFileAt(library, failures);
    }
  } catch (const WinCommon::Exception&) {
  } catch (const std::exception&) {
  }
  // Placed after the try block, so entries recorded before an exception are still scheduled. The
  // null target asks Windows to delete the entry at the restart; failures with other errors are
  // not acted on.
  for (const auto& [path, error] : failures)
    if (error == ERROR_ACCESS_DENIED) MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace RemovalTool
