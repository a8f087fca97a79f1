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

// The names of the "*.msi" files directly in `folder` (no folders), in listing order.
std::vector<std::wstring> MsiNames(const FSUtilBase::FolderHandle& folder) {
  constexpr std::wstring_view kSuffix = L".msi";
  std::vector<std::wstring> names;
  for (const FSUtilBase::FolderHandle::Entry& entry : folder.List())
    if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY) && entry.name.size() > kSuffix.size() &&
        winsim::winpath::Equal(std::wstring_view(entry.name).substr(entry.name.size() - kSuffix.size()),
                               kSuffix))
      names.push_back(entry.name);
  return names;
}

// The ".msi.download" working files of downloads that ended part way (a killed run leaves its own); the
// one of `packageInUse`, and any a running download holds open, stay.
void RemoveStaleWorkingFiles(const FSUtilBase::FolderHandle& data, const std::wstring& packageInUse) {
  constexpr std::wstring_view kSuffix = L".msi.download";
  for (const FSUtilBase::FolderHandle::Entry& entry : data.List()) {
    if (entry.IsFolder() || entry.name.size() <= kSuffix.size() ||
        !winsim::winpath::Equal(std::wstring_view(entry.name).substr(entry.name.size() - kSuffix.size()),
                                kSuffix) ||
        (!packageInUse.empty() &&
         winsim::winpath::Equal(data.path() + L"\\" + entry.name, packageInUse + L".download")))
      continue;
    data.DeleteEntry(entry.name);
  }
}

}  // namespace

std::vector<std::wstring> ListMsiPackages(const std::wstring& folder) {
  std::vector<std::wstring> paths;
  try {
    for (const std::wstring& name : MsiNames(FSUtilBase::FolderHandle::Open(folder)))
      paths.push_back(folder + L"\\" + name);
  } catch (const FSUtilBase::FileLayerError& e) {
    LOG_INST(Debug) << "No packages are listed: " << e.what();
  }
  return paths;
}

void CollectMsiPackagesByVersion(const std::wstring& folder, PackagesByVersion& packages) {
  for (const std::wstring& path : ListMsiPackages(folder)) {
    Config::FileVersion version;
    if (ExtractVersion(path, version)) packages.emplace(version, path);
  }
}

// Every user may change the data folder: it is listed and emptied through its handle, and a link on the way
// leaves it alone.
void CleanupCachedMsiPackagesThread(const std::wstring& packageInUse) {
  const std::wstring& folder = GetCommonFilesDir();
  try {
    const FSUtilBase::FolderHandle data = FSUtilBase::FolderHandle::Open(folder);
    RemoveStaleWorkingFiles(data, packageInUse);
    PackagesByVersion names;
    for (const std::wstring& name : MsiNames(data)) {
      Config::FileVersion version;
      if (ExtractVersion(folder + L"\\" + name, version)) names.emplace(version, name);
    }
    std::set<Config::FileVersion> kept;
    for (const auto& [version, name] : names) kept.insert(version);
    if (kept.size() <= 2) return;
    while (kept.size() > 2) kept.erase(kept.begin());
    const std::set<std::wstring> recorded = RecordedPackages();
    for (const auto& [version, name] : names)
      if (!kept.count(version) && !Spared(folder + L"\\" + name, packageInUse, recorded))
        data.DeleteEntry(name);
  } catch (const FSUtilBase::FileLayerError& e) {
    LOG_INST(Warning) << "Cached packages are left: " << e.what();
  }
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
