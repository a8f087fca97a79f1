// The finder behind GetPackageFinder, made public for tests that need a
// finder of their own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "cache/PackageFinder.h"
#include "version/FileVersion.h"

namespace TrelisInstaller {

class PackageFinderImpl final : public IPackageFinder {
 public:
  PackageFinderImpl() = default;
  // Stops a running scan at its next package and ends the finder.
  ~PackageFinderImpl();
  PackageFinderImpl(const PackageFinderImpl&) = delete;
  PackageFinderImpl& operator=(const PackageFinderImpl&) = delete;

  void ProcessingMSIs() override;
  void WaitForProcessing() override;
  std::wstring GetModulePackagePath(const std::wstring& moduleName) override;
  std::wstring GetMaxVersion() override;
  void Reset() override;
  // Waits for a running scan and joins its thread; ProcessingMSIs and Reset
  // start no scan after it.
  void End();

 private:
  // With lock_ held and no scan running.
  void StartLocked();
  void ScanThread();
  // The newest version among the validly signed main packages of `folder`.
  Config::FileVersion FindMaxVersion(const std::wstring& folder);
  // Registers the validly signed packages of `version`.
  void FindMSIs(const std::wstring& folder, const Config::FileVersion& version,
                std::map<std::wstring, std::wstring>& packages);

  std::mutex lock_;
  std::condition_variable scanEnded_;
  bool scanning_ = false;
  bool ended_ = false;
  std::atomic<bool> stopping_{false};
  std::thread scan_;
  std::map<std::wstring, std::wstring> modulePackages_;
  Config::FileVersion maxVersion_;
};

}  // namespace TrelisInstaller
