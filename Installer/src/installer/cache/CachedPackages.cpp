#include "cache/CachedPackages.h"

#include <atomic>
#include <set>
#include <thread>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/registry.h>
#include <winsim/winpath.h>

#include "folders/ProductFolders.h"
#include "fs/FolderHandle.h"
#include "log/Log.h"
#include "msi/ProductQueries.h"
#include "version/InstallationRegistryKey.h"

namespace TrelisInstaller {
namespace {

// The package paths recorded for the installed modules.
std::set<std::wstring> RecordedPackages() {
  std::set<std::wstring> paths;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey().c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return paths;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameChars = 256, type = 0;
    wchar_t data[1024] = {};
    DWORD size = sizeof(data) - sizeof(wchar_t);
    const LSTATUS status =
        RegEnumValueW(key, i, name, &nameChars, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) break;
    if (type == REG_SZ || type == REG_EXPAND_SZ) paths.insert(winsim::winpath::Normalize(data));
  }
  RegCloseKey(key);
  return paths;
}

bool Spared(const std::wstring& path, const std::wstring& packageInUse,
            const std::set<std::wstring>& recorded) {
  if (!packageInUse.empty() && winsim::winpath::Equal(path, packageInUse)) return true;
  for (const std::wstring& kept : recorded)
    if (winsim::winpath::Equal(path, kept)) return true;
  return false;
}

// The ".msi.download" working files of downloads that ended part way (a killed run leaves its own); the
// one of `packageInUse`, and any a running download holds open, stay. Every user may change the data
// folder: it is listed and emptied through its handle, and a link on the way leaves it alone.
void RemoveStaleWorkingFiles(const std::wstring& folder, const std::wstring& packageInUse) {
  constexpr std::wstring_view kSuffix = L".msi.download";
  try {
    const FSUtilBase::FolderHandle data = FSUtilBase::FolderHandle::Open(folder);
    for (const FSUtilBase::FolderHandle::Entry& entry : data.List()) {
      if (entry.IsFolder() || entry.name.size() <= kSuffix.size() ||
          !winsim::winpath::Equal(std::wstring_view(entry.name).substr(entry.name.size() - kSuffix.size()),
                                  kSuffix) ||
          (!packageInUse.empty() &&
           winsim::winpath::Equal(folder + L"\\" + entry.name, packageInUse + L".download")))
        continue;
      data.DeleteEntry(entry.name);
    }
  } catch (const FSUtilBase::FileLayerError& e) {
    LOG_INST(Warning) << "Stale downloads are left: " << e.what();
  }
}

}  // namespace

std::vector<std::wstring> ListMsiPackages(const std::wstring& folder) {
  std::vector<std::wstring> paths;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((folder + L"\\*.msi").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return paths;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L".." || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    paths.push_back(folder + L"\\" + name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return paths;
}

void CollectMsiPackagesByVersion(const std::wstring& folder, PackagesByVersion& packages) {
  for (const std::wstring& path : ListMsiPackages(folder)) {
    Config::FileVersion version;
    if (ExtractVersion(path, version)) packages.emplace(version, path);
  }
}

void CleanupCachedMsiPackagesThread(const std::wstring& packageInUse) {
  RemoveStaleWorkingFiles(GetCommonFilesDir(), packageInUse);
  PackagesByVersion packages;
  CollectMsiPackagesByVersion(GetCommonFilesDir(), packages);
  std::set<Config::FileVersion> kept;
  for (const auto& [version, path] : packages) kept.insert(version);
  if (kept.size() <= 2) return;
  while (kept.size() > 2) kept.erase(kept.begin());
  const std::set<std::wstring> recorded = RecordedPackages();
  for (const auto& [version, path] : packages)
    if (!kept.count(version) && !Spared(path, packageInUse, recorded)) DeleteFileW(path.c_str());
}

void CleanupCachedMsiPackages(const std::wstring& packagePath) {
  Config::FileVersion version;
  if (!ExtractVersion(packagePath, version)) return;
  // The folder first: its text then outlives the thread holder below, whose
  // destruction at exit waits for a clean-up still running.
  GetCommonFilesDir();
  struct Holder {
    std::thread thread;
    ~Holder() {
      if (thread.joinable()) thread.join();
    }
  };
  static Holder holder;
  // One clean-up per process, whichever install thread asks first.
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  holder.thread = std::thread(CleanupCachedMsiPackagesThread, packagePath);
}

}  // namespace TrelisInstaller
