#include <gtest/gtest.h>

#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/registry.h>
#include <winsim/testing/machine_test.h>

#include "cache/CachedPackages.h"
#include "folders/ProductFolders.h"
#include "version/InstallationRegistryKey.h"

namespace TrelisInstaller {
namespace {

class CachedPackagesTest : public winsim::testing::MachineTest {
 protected:
  std::wstring Cached(const std::wstring& name) { return GetCommonFilesDir() + L"\\" + name; }
  void Add(const std::wstring& name) { WriteFile(Cached(name), "package"); }
  std::vector<std::wstring> Left() {
    PackagesByVersion packages;
    CollectMsiPackagesByVersion(GetCommonFilesDir(), packages);
    std::vector<std::wstring> names;
    for (const auto& [version, path] : packages) names.push_back(path.substr(GetCommonFilesDir().size() + 1));
    return names;
  }
};

TEST_F(CachedPackagesTest, ListsPackagesByTheVersionInTheirNames) {
  Add(L"quorvel-20-startup-20.0.10.3187-x64.msi");
  Add(L"quorvel-20-edit-module-20.0.9.1-x64.msi");
  Add(L"quorvel-20-startup-20.0.10.3187-x86.msi");
  Add(L"quorvel-20-startup-1-2-3-4.msi");
  Add(L"no-version.msi");
  Add(L"20.0.1.1-notes.txt");
  WriteFile(Cached(L"folder-20.0.1.1.msi\\inner.txt"), "x");
  EXPECT_EQ(Left(),
            (std::vector<std::wstring>{
                L"quorvel-20-startup-1-2-3-4.msi", L"quorvel-20-edit-module-20.0.9.1-x64.msi",
                L"quorvel-20-startup-20.0.10.3187-x64.msi", L"quorvel-20-startup-20.0.10.3187-x86.msi"}));
  PackagesByVersion none;
  CollectMsiPackagesByVersion(L"C:\\no such folder", none);
  EXPECT_TRUE(none.empty());
}

TEST_F(CachedPackagesTest, KeepsTheTwoHighestVersionsAndThePackagesInUse) {
  for (const wchar_t* name :
       {L"quorvel-20-startup-20.0.1.5-x64.msi", L"quorvel-20-edit-module-20.0.1.5-x64.msi",
        L"quorvel-20-ocr-module-20.0.1.5-x64.msi", L"quorvel-20-startup-20.0.0.9-x64.msi",
        L"quorvel-20-startup-20.0.0.8-x64.msi", L"quorvel-20-startup-20.0.2.7-x64.msi",
        L"quorvel-20-startup-20.0.10.1-x64.msi", L"quorvel-20-ocr-module-20.0.10.1-x64.msi", L"notes.msi"})
    Add(name);
  // The edit module installed from an older package, and a package held open.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey().c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring edit = Cached(L"quorvel-20-edit-module-20.0.1.5-x64.msi");
  RegSetValueExW(key, L"edit", 0, REG_SZ, reinterpret_cast<const BYTE*>(edit.c_str()),
                 static_cast<DWORD>((edit.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  HANDLE held = CreateFileW(Cached(L"quorvel-20-startup-20.0.0.8-x64.msi").c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  CleanupCachedMsiPackagesThread(Cached(L"quorvel-20-startup-20.0.1.5-x64.msi"));
  CloseHandle(held);
  EXPECT_EQ(Left(),
            (std::vector<std::wstring>{
                L"quorvel-20-startup-20.0.0.8-x64.msi", L"quorvel-20-edit-module-20.0.1.5-x64.msi",
                L"quorvel-20-startup-20.0.1.5-x64.msi", L"quorvel-20-startup-20.0.2.7-x64.msi",
                L"quorvel-20-ocr-module-20.0.10.1-x64.msi", L"quorvel-20-startup-20.0.10.1-x64.msi"}));
  EXPECT_TRUE(PathFileExistsW(Cached(L"notes.msi").c_str()));
}

TEST_F(CachedPackagesTest, TwoVersionsOrFewerStay) {
  Add(L"quorvel-20-startup-20.0.1.5-x64.msi");
  Add(L"quorvel-20-startup-20.0.2.7-x86.msi");
  CleanupCachedMsiPackagesThread(L"");
  EXPECT_EQ(Left().size(), 2u);
}

// With nothing else to delete, the working files of downloads that ended part way go all the same, but
// the one of the package in use and one a download holds open.
TEST_F(CachedPackagesTest, StaleDownloadsGoWhenNoPackageDoes) {
  Add(L"quorvel-20-startup-20.0.1.5-x64.msi");
  Add(L"quorvel-20-startup-20.0.2.7-x86.msi");
  Add(L"quorvel-20-edit-module-20.0.1.5-x64.msi.download");
  Add(L"quorvel-20-ocr-module-20.0.2.7-x64.msi.download");
  Add(L"quorvel-20-startup-20.0.2.7-x64.msi.download");
  Add(L"quorvel-20-edit-module-20.0.2.7-x64.msi.download");
  HANDLE held = CreateFileW(Cached(L"quorvel-20-edit-module-20.0.2.7-x64.msi.download").c_str(),
                            GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  CleanupCachedMsiPackagesThread(Cached(L"quorvel-20-startup-20.0.2.7-x64.msi"));
  CloseHandle(held);
  EXPECT_EQ(Left().size(), 2u);
  EXPECT_FALSE(PathFileExistsW(Cached(L"quorvel-20-edit-module-20.0.1.5-x64.msi.download").c_str()));
  EXPECT_FALSE(PathFileExistsW(Cached(L"quorvel-20-ocr-module-20.0.2.7-x64.msi.download").c_str()));
  EXPECT_TRUE(PathFileExistsW(Cached(L"quorvel-20-startup-20.0.2.7-x64.msi.download").c_str()));
  EXPECT_TRUE(PathFileExistsW(Cached(L"quorvel-20-edit-module-20.0.2.7-x64.msi.download").c_str()));
}

}  // namespace
}  // namespace TrelisInstaller
