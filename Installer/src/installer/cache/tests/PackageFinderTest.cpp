/*
 * Tests the package finder on built packages that are copied into the cache and signed, left
 * unsigned or replaced by broken content. A scan runs on its own thread, and the queries wait for
 * it, so the tests ask right after ProcessingMSIs or Reset without waiting themselves. All but the
 * last test use a finder of their own; the last one ends the process's finder, which cannot scan
 * again afterwards. Whether a broken file survives serves as the sign of whether a scan or
 * clean-up reached it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/testing/hostile_files.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>
#include <winsim/trust.h>
#include <winsim/winpath.h>

#include "cache/CachedPackages.h"
#include "cache/PackageFinder.h"
#include "cache/PackageFinderImpl.h"
#include "folders/ProductFolders.h"

namespace TrelisInstaller {
namespace {

class PackageFinderTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Without this root the signatures made in Add would lead to no trusted certificate, and no
    // package would count as validly signed.
    winsim::trust::AddRoots(*winsim::hostfile::Read(SIGNING_ROOT));
  }
  static std::wstring Cached(const std::wstring& name) { return GetCommonFilesDir() + L"\\" + name; }
  // A built package in the cache, signed by the build's certificate or not.
  void Add(const std::string& package, bool signedByBuild, const std::string& name = "") {
    const std::wstring path = Cached(winsim::FromUtf8(name.empty() ? package : name));
    WriteFile(path, *winsim::hostfile::Read(std::string(QUORVEL_PACKAGES_DIR) + "/" + package));
    if (signedByBuild) winsim::trust::SignFile(Host(path), SIGNING_CERT, SIGNING_KEY, SIGNING_CHAIN);
  }
  bool Exists(const std::wstring& name) { return PathFileExistsW(Cached(name).c_str()); }
};

TEST_F(PackageFinderTest, FindsTheNewestSignedMainVersionAndThePackagesOfThatVersion) {
  Add("quorvel-20-startup-20.0.9.1-x64.msi", true);
  Add("quorvel-20-startup-20.0.10.3187-x86.msi", true);
  Add("quorvel-20-startup-20.0.10.3187-x64.msi", true);
  Add("quorvel-20-edit-module-20.0.10.3187-x86.msi", true);
  Add("quorvel-20-ocr-module-20.0.9.1-x64.msi", true);                         // signed, older: stays
  Add("quorvel-20-edit-module-20.0.9.1-x64.msi", false);                       // unsigned, readable: stays
  WriteFile(Cached(L"quorvel-20-ocr-module-20.0.10.3187-x64.msi"), "broken");  // deleted
  Add("quorvel-20-startup-20.0.10.3187-x64.msi", false, "quorvel-20-startup-99.0.0.0-x64.msi");

  PackageFinderImpl finder;
  finder.ProcessingMSIs();
  // A second request is harmless: it starts nothing while a scan runs, and a scan started after a
  // successful one keeps the earlier result.
  finder.ProcessingMSIs();
  EXPECT_EQ(finder.GetMaxVersion(), L"20.0.10.3187");
  // Both startup packages have the newest version. The x64 one was added last but is listed first,
  // and the first package met for a module stays.
  EXPECT_EQ(finder.GetModulePackagePath(L"main"), Cached(L"quorvel-20-startup-20.0.10.3187-x64.msi"))
      << "the first of the listing";
  EXPECT_EQ(finder.GetModulePackagePath(L"edit"), Cached(L"quorvel-20-edit-module-20.0.10.3187-x86.msi"));
  EXPECT_EQ(finder.GetModulePackagePath(L"ocr"), L"");
  EXPECT_EQ(finder.GetModulePackagePath(L"Main"), L"");
  EXPECT_FALSE(Exists(L"quorvel-20-ocr-module-20.0.10.3187-x64.msi"));
  EXPECT_TRUE(Exists(L"quorvel-20-ocr-module-20.0.9.1-x64.msi"));
  EXPECT_TRUE(Exists(L"quorvel-20-edit-module-20.0.9.1-x64.msi"));
  EXPECT_TRUE(Exists(L"quorvel-20-startup-99.0.0.0-x64.msi"));

  Add("quorvel-20-ocr-module-20.0.10.3187-x64.msi", true);
  EXPECT_EQ(finder.GetModulePackagePath(L"ocr"), L"") << "until the next scan";
  finder.Reset();
  // Reset marks the new scan as running before it returns, so this query waits for it and cannot
  // see the cleared result.
  EXPECT_EQ(finder.GetModulePackagePath(L"ocr"), Cached(L"quorvel-20-ocr-module-20.0.10.3187-x64.msi"));
  EXPECT_EQ(finder.GetModulePackagePath(L"main"), Cached(L"quorvel-20-startup-20.0.10.3187-x64.msi"));
}

// The data folder is swapped for a link to another folder as the scan opens it, and stays one for the
// clean-up: neither deletes a file there.
TEST_F(PackageFinderTest, ADataFolderSwappedForALinkLosesNoFileToTheScanOrTheCleanUp) {
  // Four versions and a working file: a clean-up that followed the link would have the two lowest
  // versions and the download to delete.
  const std::vector<std::wstring> names{
      L"quorvel-20-startup-20.0.10.3187-x64.msi", L"quorvel-20-startup-20.0.9.1-x64.msi",
      L"quorvel-20-startup-20.0.8.1-x64.msi", L"quorvel-20-startup-20.0.7.1-x64.msi",
      L"quorvel-20-edit-module-20.0.7.1-x64.msi.download"};
  const std::wstring elsewhere =
      winsim::winpath::Join(winsim::winpath::Parent(GetCommonFilesDir()), L"outside-Installation");
  for (const std::wstring& name : names) {
    // Unsigned and without a readable version, which is the case the scan deletes, so a scan that
    // followed the link would show.
    WriteFile(Cached(name), "broken");
    WriteFile(elsewhere + L"\\" + name, "broken");
  }
  SetSetting("/traps/swapForLink", winsim::testing::SwapFolderTrap(Cached(names.front())));

  PackageFinderImpl finder;
  finder.ProcessingMSIs();
  // Also waits for the scan, so the clean-up below starts after the folder has been opened and
  // swapped.
  EXPECT_EQ(finder.GetMaxVersion(), L"0.0.0.0");
  CleanupCachedMsiPackagesThread(L"");
  for (const std::wstring& name : names)
    EXPECT_TRUE(PathFileExistsW((elsewhere + L"\\" + name).c_str())) << winsim::ToUtf8(name);
}

TEST_F(PackageFinderTest, WithoutASignedMainPackageNothingIsNewest) {
  Add("quorvel-20-startup-20.0.10.3187-x64.msi", false);
  Add("quorvel-20-edit-module-20.0.10.3187-x64.msi", true);
  PackageFinderImpl finder;
  // A query waits for a running scan but starts none, so it answers at once with the initial
  // version.
  EXPECT_EQ(finder.GetMaxVersion(), L"0.0.0.0") << "no scan yet";
  finder.ProcessingMSIs();
  EXPECT_EQ(finder.GetMaxVersion(), L"0.0.0.0");
  EXPECT_EQ(finder.GetModulePackagePath(L"main"), L"");
  EXPECT_EQ(finder.GetModulePackagePath(L"edit"), L"");
}

TEST_F(PackageFinderTest, CallersOnManyThreadsAndAnEndDuringAScan) {
  Add("quorvel-20-startup-20.0.10.3187-x64.msi", true);
  Add("quorvel-20-edit-module-20.0.10.3187-x64.msi", true);
  PackageFinderImpl finder;
  std::vector<std::thread> callers;
  // Sized before the threads start, so each writes an element of its own and the vector never
  // moves.
  std::vector<std::wstring> versions(6);
  for (size_t i = 0; i < versions.size(); ++i)
    callers.emplace_back([&, i] {
      finder.ProcessingMSIs();
      if (i % 2) finder.Reset();
      finder.WaitForProcessing();
      versions[i] = finder.GetMaxVersion();
    });
  for (std::thread& caller : callers) caller.join();
  for (const std::wstring& version : versions) EXPECT_EQ(version, L"20.0.10.3187");
  EXPECT_NE(finder.GetModulePackagePath(L"edit"), L"");

  // A finder that ends while it scans waits for its scan.
  auto ending = std::make_unique<PackageFinderImpl>();
  ending->ProcessingMSIs();
  // The destructor asks the scan to stop at its next package and joins it; destroying a
  // std::thread that is still joinable would end the process.
  ending.reset();
}

// The process's finder once the controller has ended: its scan has been joined, and a caller left over starts
// none, so no scan thread runs on into the process's exit. A scan would delete the broken package.
TEST_F(PackageFinderTest, TheProcessFinderStartsNoScanOnceEnded) {
  IPackageFinder& finder = GetPackageFinder();
  finder.ProcessingMSIs();
  EndPackageFinder();

  const std::wstring broken = L"quorvel-20-startup-20.0.10.3187-x64.msi";
  WriteFile(Cached(broken), "broken");
  finder.ProcessingMSIs();
  finder.WaitForProcessing();
  EXPECT_TRUE(Exists(broken));
  // On an ended finder Reset returns before it clears anything, so the last result stays as well.
  finder.Reset();
  finder.WaitForProcessing();
  EXPECT_TRUE(Exists(broken));
  EXPECT_EQ(finder.GetMaxVersion(), L"0.0.0.0");
  EXPECT_EQ(finder.GetModulePackagePath(L"main"), L"");
  // Ending twice is allowed: no scan runs and the thread is already joined, so the call returns at
  // once.
  EndPackageFinder();
}

}  // namespace
}  // namespace TrelisInstaller
