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
#include "removal/EditionFolders.h"
#include "removal/EditionTraits.h"
#include "removal/ProcessHelpers.h"

namespace RemovalTool {
namespace {

std::wstring WithoutFinalSeparator(const std::wstring& path) {
  return !path.empty() && path.back() == L'\\' ? path.substr(0, path.size() - 1) : path;
}

// The entry's own attributes (a link's, not its target's).
DWORD AttributesOf(const std::wstring& path) {
  return GetFileAttributesW(WithoutFinalSeparator(path).c_str());
}

bool Present(const std::wstring& path) {
  return !path.empty() && AttributesOf(path) != INVALID_FILE_ATTRIBUTES;
}

void Record(FailureMap& failures, const std::wstring& path, DWORD error) {
  failures.emplace(path, error);
}

// A link is removed as what it is on the disk: a folder link by
// RemoveDirectoryW, a file link by DeleteFileW; its target is not touched.
void RemoveLink(const std::wstring& path, DWORD attributes, FailureMap& failures) {
  const std::wstring link = WithoutFinalSeparator(path);
  const BOOL removed =
      attributes & FILE_ATTRIBUTE_DIRECTORY ? RemoveDirectoryW(link.c_str()) : DeleteFileW(link.c_str());
  if (!removed) Record(failures, path, GetLastError());
}

void DeleteFile(const std::wstring& path, FailureMap& failures, bool clearReadOnly) {
  if (clearReadOnly) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (!DeleteFileW(path.c_str())) Record(failures, path, GetLastError());
}

// Folders whose removal would take the system or other software with it.
bool IsProtected(const std::wstring& folder) {
  if (const auto windows = ShellFolder(CSIDL_WINDOWS); windows && winsim::winpath::IsWithin(folder, *windows))
    return true;
  for (int csidl : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86, CSIDL_COMMON_APPDATA, CSIDL_PROFILE})
    if (const auto shell = ShellFolder(csidl); shell && winsim::winpath::Equal(folder, *shell)) return true;
  return false;
}

}  // namespace

void DeleteFolderTree(const std::wstring& folder, FailureMap& failures, bool clearReadOnly) {
  const DWORD own = AttributesOf(folder);
  if (own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT)) {
    RemoveLink(folder, own, failures);
    return;
  }
  WIN32_FIND_DATAW entry{};
  HANDLE search = FindFirstFileW((folder + L"*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        RemoveLink(path, entry.dwFileAttributes, failures);
      else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        DeleteFolderTree(path + L"\\", failures, clearReadOnly);
      else
        DeleteFile(path, failures, clearReadOnly);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  if (!RemoveDirectoryW(folder.c_str())) {
    const DWORD error = GetLastError();
    if (PathFileExistsW(folder.c_str())) Record(failures, folder, error);
  }
}

std::wstring GetInstallLocation(const std::wstring& upgradeCode) {
  wchar_t product[39] = {};
  if (MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, 0, product) != ERROR_SUCCESS) return {};
  wchar_t location[MAX_PATH] = {};
  DWORD chars = MAX_PATH;
  if (MsiGetProductInfoW(product, INSTALLPROPERTY_INSTALLLOCATION, location, &chars) != ERROR_SUCCESS)
    return {};
  return location;
}

std::wstring EditionInstallLocation(const EditionData& edition, const std::wstring& location) {
  const wchar_t drive = winsim::winpath::DriveLetter(location);
  if (drive == 0 || location.size() < 3 || !winsim::winpath::IsSeparator(location[2])) return {};
  std::vector<std::wstring> parts;
  size_t start = 3;
  while (start <= location.size()) {
    size_t end = start;
    while (end < location.size() && !winsim::winpath::IsSeparator(location[end])) ++end;
    const std::wstring part = location.substr(start, end - start);
    if (part == L"..") {
      if (parts.empty()) return {};
      parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  if (parts.empty() || !winsim::EqualsNoCase(parts.back(), edition.productName)) return {};
  std::wstring folder = std::wstring(1, drive) + L":\\";
  for (const std::wstring& part : parts) folder += part + L"\\";
  return IsProtected(folder) ? L"" : folder;
}

std::vector<std::wstring> ReadInstallLocations(const EditionData& edition) {
  std::vector<std::wstring> locations;
  const ModuleList modules = GetModules(edition.id);
  for (int id : {kMainModule, kMainModuleX64}) {
    const auto module = modules.find(id);
    if (module == modules.end()) continue;
    const std::wstring folder = EditionInstallLocation(edition, GetInstallLocation(module->second.first));
    if (folder.empty()) continue;
    bool known = false;
    for (const std::wstring& other : locations) known = known || winsim::winpath::Equal(other, folder);
    if (!known) locations.push_back(folder);
  }
  return locations;
}

bool ServiceExists(const wchar_t* serviceName) {
  if (!serviceName) return false;
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return false;
  return ServiceHandle(OpenServiceW(manager.get(), serviceName, SERVICE_QUERY_CONFIG)) != nullptr;
}

bool DeleteServiceByName(const wchar_t* serviceName) {
  StopService(serviceName);
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return false;
  ServiceHandle service(OpenServiceW(manager.get(), serviceName, DELETE));
  if (!service) return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
  return DeleteService(service.get()) || GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE;
}

void RemoveFolders(const EditionData& edition, const std::vector<std::wstring>& installLocations,
                   const KeptItems& keep) {
  FailureMap failures;
  const auto remove = [&failures](const std::wstring& folder) {
    if (Present(folder)) DeleteFolderTree(folder, failures, false);
  };
  try {
    if (!keep.productItems)
      for (const std::wstring& location : installLocations) remove(location);
    if (!keep.productItems) {
      remove(CommonAppDataFolder(edition));
      remove(AppDataFolder(edition));
    }
    if (!EarlierMakerProductInstalled()) remove(CompanyAppDataFolder(edition));
    // The manager's service and folder stay or go together.
    if (*edition.managerFolder && DeleteServiceByName(edition.managerFolder)) {
      const std::wstring manager = ManagerFolder(edition);
      if (Present(manager)) DeleteFolderTree(manager, failures, true);
    }
    if (!keep.productItems) {
      remove(ProgramFilesFolder(edition));
      remove(NativeProgramFilesFolder(edition));
      const std::wstring library = StatisticsDllPath(edition);
      if (Present(library) && !DeleteFileW(library.c_str())) Record(failures, library, GetLastError());
    }
  } catch (const WinCommon::Exception&) {
  } catch (const std::exception&) {
  }
  for (const auto& [path, error] : failures)
    if (error == ERROR_ACCESS_DENIED) MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace RemovalTool
