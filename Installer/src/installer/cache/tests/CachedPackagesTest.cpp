/*
 * Tests the listing of cached packages, the clean-up of old ones and the check of a single
 * package, on files written into the common files folder. The clean-up tests call the thread's
 * function directly: it then ends before the assertions, and each test gets its own run, where
 * CleanupCachedMsiPackages would start one per process. Left() reads the result back through the
 * same version listing that the first test covers. The last test instead turns the folder or the
 * name into a link and follows which file is read and deleted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/host_file.h>
#include <winsim/registry.h>
#include <winsim/testing/hostile_files.h>
#include <winsim/testing/machine_test.h>
#include <winsim/winpath.h>

#include "cache/CachedPackageCheck.h"
#include "cache/CachedPackages.h"
#include "folders/ProductFolders.h"
#include "version/InstallationRegistryKey.h"

namespace TrelisInstaller {
namespace {

class CachedPackagesTest : public winsim::testing::MachineTest {
 protected:
  std::wstring Cached(const std::wstring& name) { return GetCommonFilesDir() + L"\\" + name; }
  // The content is no real package: listing and clean-up go by the file name alone.
  void Add(const std::wstring& name) { WriteFile(Cached(name), "package"); }
  // The versioned packages still cached, lowest version first; equal versions keep the listing
  // order, since a multimap inserts equal keys behind one another. Files without a version do not
  // show here and need a check of their own.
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
  // ListMsiPackages catches the file layer's error, so a folder that cannot be opened adds nothing
  // and throws nothing.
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
  // The clean-up compares the value's data, the full path, and does not look at its name. The size
  // is in bytes and counts the closing null.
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
  // Without a version in its name a package never enters the comparison, so it stays however old
  // it is.
  EXPECT_TRUE(PathFileExistsW(Cached(L"notes.msi").c_str()));
}

TEST_F(CachedPackagesTest, TwoVersionsOrFewerStay) {
  Add(L"quorvel-20-startup-20.0.1.5-x64.msi");
  Add(L"quorvel-20-startup-20.0.2.7-x86.msi");
  // An empty path means no package is in use; both files stay because the clean-up returns once it
  // counts two versions or fewer.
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
  // The package in use is not cached itself; its path with ".download" added is what spares the
  // working file.
  CleanupCachedMsiPackagesThread(Cached(L"quorvel-20-startup-20.0.2.7-x64.msi"));
  CloseHandle(held);
  // Two versions end the clean-up early, but the working files are removed before that point.
  // Left() does not count them, as their names do not end in .msi.
  EXPECT_EQ(Left().size(), 2u);
  EXPECT_FALSE(PathFileExistsW(Cached(L"quorvel-20-edit-module-20.0.1.5-x64.msi.download").c_str()));
  EXPECT_FALSE(PathFileExistsW(Cached(L"quorvel-20-ocr-module-20.0.2.7-x64.msi.download").c_str()));
  EXPECT_TRUE(PathFileExistsW(Cached(L"quorvel-20-startup-20.0.2.7-x64.msi.download").c_str()));
  EXPECT_TRUE(PathFileExistsW(Cached(L"quorvel-20-edit-module-20.0.2.7-x64.msi.download").c_str()));
}

// A package is checked on the file that stands in the data folder itself, and one the check refuses goes from
// there: a link at its name or in the folder's place sends neither the check nor the deletion elsewhere.
TEST_F(CachedPackagesTest, TheCheckedPackageIsTheOneInTheDataFolder) {
  const std::wstring name = L"quorvel-20-startup-20.0.10.3187-x64.msi";
  // A sibling of the data folder, so that emptying one leaves the other alone.
  const std::wstring elsewhere =
      winsim::winpath::Join(winsim::winpath::Parent(GetCommonFilesDir()), L"outside-Installation");
  // What stands around the package: nothing unusual, a link at the file's name, a link in the
  // folder's place from the start, or one put there while the folder is being opened.
  enum class Around { Nothing, LinkAtName, LinkedFolder, SwappedFolder };
  const struct {
    const char* row;
    Around around;
    PackageVerdict verdict;     // the check's
    // Differs from the verdict where a link keeps the check from running: the answer is then Skip,
    // even if the callback would have said Use or Delete.
    PackageVerdict carriedOut;  // the answer
    bool checked;
    bool left;  // the data folder's package
  } rows[] = {
      {"passes", Around::Nothing, PackageVerdict::Use, PackageVerdict::Use, true, true},
      {"unused", Around::Nothing, PackageVerdict::Skip, PackageVerdict::Skip, true, true},
      {"refused", Around::Nothing, PackageVerdict::Delete, PackageVerdict::Delete, true, false},
      {"link at its name", Around::LinkAtName, PackageVerdict::Use, PackageVerdict::Skip, false, false},
      {"linked folder", Around::LinkedFolder, PackageVerdict::Delete, PackageVerdict::Skip, false, true},
      {"folder swapped as it is opened", Around::SwappedFolder, PackageVerdict::Delete,
       PackageVerdict::Delete, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.row);
    for (const std::wstring& folder : {GetCommonFilesDir(), GetCommonFilesDir() + L".moved", elsewhere})
      winsim::files::RemoveTree(folder);
    // Disarms the trap of an earlier row before this row's files are written.
    SetSetting("/traps/swapForLink", "[]");
    // Same name, other content: the bytes read tell which of the two files was opened.
    WriteFile(elsewhere + L"\\" + name, "elsewhere");
    if (row.around == Around::LinkedFolder) {
      ASSERT_TRUE(winsim::files::CreateJunction(GetCommonFilesDir(), elsewhere));
    } else {
      Add(name);
    }
    if (row.around == Around::LinkAtName) {
      // The package makes room, since the link needs its name.
      DeleteFileW(Cached(name).c_str());
      ASSERT_TRUE(CreateSymbolicLinkW(Cached(name).c_str(), (elsewhere + L"\\" + name).c_str(), 0));
    }
    // The folder opened holds the package; by then a link to the other folder stands in its place.
    if (row.around == Around::SwappedFolder)
      SetSetting("/traps/swapForLink", winsim::testing::SwapFolderTrap(Cached(name)));

    // Stays empty unless the callback runs, so it shows both whether a file was checked and which
    // one.
    std::string seen;
    const PackageVerdict verdict = CheckCachedPackage(Cached(name), [&](const HeldPackage& held) {
      char bytes[16] = {};
      DWORD read = 0;
      ReadFile(held.handle(), bytes, sizeof bytes, &read, nullptr);
      seen.assign(bytes, read);
      return row.verdict;
    });
    EXPECT_EQ(verdict, row.carriedOut);
    EXPECT_EQ(seen, row.checked ? "package" : "");
    // Holds for every row, also those whose verdict is Delete: the file behind the link is neither
    // removed nor changed.
    EXPECT_EQ(winsim::hostfile::Read(Host(elsewhere + L"\\" + name)), "elsewhere");
    // The swap moves the real folder aside, and the deletion follows the opened handle there, so
    // the package is looked for under the moved name.
    const std::wstring folder =
        row.around == Around::SwappedFolder ? GetCommonFilesDir() + L".moved" : GetCommonFilesDir();
    // With a linked folder no package was put into a data folder of its own, so there is none to
    // look for.
    if (row.around != Around::LinkedFolder) {
      EXPECT_EQ(std::filesystem::exists(Host(folder + L"\\" + name)), row.left);
    }
  }
}

}  // namespace
}  // namespace TrelisInstaller
