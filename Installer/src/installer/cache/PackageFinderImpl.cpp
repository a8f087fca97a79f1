#include "cache/PackageFinderImpl.h"

#include "cache/CachedPackageCheck.h"
#include "cache/CachedPackages.h"

#include <optional>

#include <winsim/files.h>

#include "config/ModulesInfo.h"
#include "folders/ProductFolders.h"
#include "log/Log.h"
#include "msi/MsiDatabase.h"
#include "msi/ProductQueries.h"
#include "update/SignatureCheck.h"

namespace TrelisInstaller {
namespace {

// The module whose x86 or x64 upgrade code the package carries; empty when none.
std::wstring ModuleOfPackage(const std::wstring& path) {
  if (!PathFileExistsW(path.c_str())) return {};
  MsiDatabase database;
  if (!database.Open(path)) return {};
  std::wstring upgradeCode;
  if (!database.GetUpgradeCode(upgradeCode) || upgradeCode.empty()) return {};
  for (const tavr::ModulesConfiguration id : {tavr::Main, tavr::Edit, tavr::OCR}) {
    const ModuleInfo& module = GetModulesInfo().at(id);
    if (upgradeCode == module.x86UpgradeCode || upgradeCode == module.x64UpgradeCode) return module.name;
  }
  return {};
}

// Checks a package's signature on the file held; a package that fails and has no readable version is broken
// and deleted. Answers the version of a validly signed package, nothing for a rejected one.
std::optional<Config::FileVersion> CheckPackage(const std::wstring& path) {
  LOG_INST(Debug) << L"CheckSignature " << path;
  std::optional<Config::FileVersion> checked;
  CheckCachedPackage(path, [&](const HeldPackage& held) {
    // The version is read by the path, which must still lead to the file held.
    if (!held.StillAtPath()) return PackageVerdict::Skip;
    const bool signedValidly = CheckSignature(held.handle(), path, L"");
    const std::wstring version = GetMsiPackageVersion(path);
    if (signedValidly) checked = Config::FileVersion(version);
    return signedValidly     ? PackageVerdict::Use
           : version.empty() ? PackageVerdict::Delete
                             : PackageVerdict::Skip;
  });
  return checked;
}

PackageFinderImpl& ProcessFinder() {
  static PackageFinderImpl finder;
  return finder;
}

}  // namespace

IPackageFinder& GetPackageFinder() {
  return ProcessFinder();
}

void EndPackageFinder() {
  ProcessFinder().End();
}

PackageFinderImpl::~PackageFinderImpl() {
  stopping_ = true;
  End();
}

void PackageFinderImpl::ProcessingMSIs() {
  std::lock_guard lock(lock_);
  if (!scanning_ && !ended_) StartLocked();
}

void PackageFinderImpl::End() {
  std::unique_lock lock(lock_);
  ended_ = true;
  scanEnded_.wait(lock, [this] { return !scanning_; });
  // The scan's thread has nothing left to do but return.
  if (scan_.joinable()) scan_.join();
}

void PackageFinderImpl::StartLocked() {
  // The thread of an ended scan has nothing left to do but return.
  if (scan_.joinable()) scan_.join();
  scanning_ = true;
  scan_ = std::thread(&PackageFinderImpl::ScanThread, this);
}

void PackageFinderImpl::WaitForProcessing() {
  std::unique_lock lock(lock_);
  scanEnded_.wait(lock, [this] { return !scanning_; });
}

std::wstring PackageFinderImpl::GetModulePackagePath(const std::wstring& moduleName) {
  std::unique_lock lock(lock_);
  scanEnded_.wait(lock, [this] { return !scanning_; });
  const auto found = modulePackages_.find(moduleName);
  return found == modulePackages_.end() ? std::wstring() : found->second;
}

std::wstring PackageFinderImpl::GetMaxVersion() {
  std::unique_lock lock(lock_);
  scanEnded_.wait(lock, [this] { return !scanning_; });
  return maxVersion_.ToWString();
}

void PackageFinderImpl::Reset() {
  std::unique_lock lock(lock_);
  scanEnded_.wait(lock, [this] { return !scanning_; });
  if (ended_) return;
  maxVersion_ = Config::FileVersion();
  modulePackages_.clear();
  LOG_INST(Debug) << "Processing MSIs ...";
  StartLocked();
}

void PackageFinderImpl::ScanThread() {
  try {
    bool scanned = false;
    {
      std::lock_guard lock(lock_);
      scanned = !(maxVersion_ == Config::FileVersion());
    }
    if (!scanned) {
      const std::wstring folder = GetCommonFilesDir();
      const Config::FileVersion version = FindMaxVersion(folder);
      std::map<std::wstring, std::wstring> packages;
      FindMSIs(folder, version, packages);
      std::lock_guard lock(lock_);
      maxVersion_ = version;
      modulePackages_ = std::move(packages);
    }
  } catch (const std::exception& e) {
    LOG_INST(Error) << "Processing MSIs failed: " << e.what();
  }
  std::lock_guard lock(lock_);
  scanning_ = false;
  scanEnded_.notify_all();
}

Config::FileVersion PackageFinderImpl::FindMaxVersion(const std::wstring& folder) {
  const std::wstring& prefix = GetModulesInfo().at(tavr::Main).prefix;
  Config::FileVersion best;
  for (const std::wstring& path : ListMsiPackages(folder)) {
    if (stopping_) break;
    if (path.find(prefix) == std::wstring::npos) continue;
    if (const auto version = CheckPackage(path); version && *version > best) best = *version;
  }
  return best;
}

void PackageFinderImpl::FindMSIs(const std::wstring& folder, const Config::FileVersion& version,
                                 std::map<std::wstring, std::wstring>& packages) {
  for (const std::wstring& path : ListMsiPackages(folder)) {
    if (stopping_) break;
    const auto packageVersion = CheckPackage(path);
    if (!packageVersion || !(*packageVersion == version)) continue;
    const std::wstring module = ModuleOfPackage(path);
    // The first package met for a module stays.
    if (!module.empty()) packages.emplace(module, path);
  }
}

}  // namespace TrelisInstaller
