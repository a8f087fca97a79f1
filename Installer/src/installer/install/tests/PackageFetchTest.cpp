#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/testing/http_server.h>
#include <winsim/testing/machine_test.h>

#include "downloader/Downloader.h"
#include "install/PackageFetch.h"

namespace TrelisInstaller {
namespace {

namespace fs = std::filesystem;

class PackageFetchTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    SetSetting("/network/isolated", "true");
  }

  winsim::testing::TestHttpServer server_;
};

// What the open file holds from its start.
std::string ReadThrough(HANDLE file) {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return {};
  std::string bytes(64, '\0');
  DWORD read = 0;
  if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) return {};
  bytes.resize(read);
  return bytes;
}

// A user who swaps the package's folder for a junction while the download is
// checked sends nothing elsewhere: the check reads the download through its
// handle, which takes the package's name in the folder that was opened, and
// the junction's target keeps what it held. The package held goes with what
// the check of its own handle read.
TEST_F(PackageFetchTest, AFolderSwappedDuringTheCheckSendsNothingElsewhere) {
  server_.Serve("/pkg.msi", "package");
  WriteFile(L"C:\\victim\\pkg.msi.download", "planted");
  Downloader downloader(server_.Url("/pkg.msi"), nullptr, nullptr);
  std::vector<std::string> checked;
  std::vector<PackageScope> scopes;
  const HeldPackage held = FetchPackage(
      downloader, L"C:\\dl\\pkg.msi",
      [&](const FSUtilBase::FolderHandle&, const std::wstring& name, HANDLE file, PackageScope scope) {
        scopes.push_back(scope);
        if (checked.empty()) {
          fs::rename(Host(L"C:\\dl"), Host(L"C:\\dl").string() + ".moved");
          fs::create_directory_symlink(Host(L"C:\\victim"), Host(L"C:\\dl"));
        }
        checked.push_back(ReadThrough(file));
        return PackageTables{L"check " + std::to_wstring(checked.size()), {L"read through " + name}};
      });
  // Its signature checked under its working name, then the whole package on the handle it is held by.
  EXPECT_EQ(checked, (std::vector<std::string>{"package", "package"}));
  EXPECT_EQ(scopes, (std::vector<PackageScope>{PackageScope::Signature, PackageScope::Whole}));
  EXPECT_EQ(held.tables().version, L"check 2");
  EXPECT_EQ(held.tables().features, std::set<std::wstring>{L"read through pkg.msi"});
  EXPECT_EQ(ReadThrough(held.handle()), "package");
  EXPECT_FALSE(held.StillAtPath());
  EXPECT_EQ(winsim::hostfile::Read(Host(L"C:\\dl").string() + ".moved/pkg.msi"), "package");
  EXPECT_FALSE(fs::exists(Host(L"C:\\dl").string() + ".moved/pkg.msi.download"));
  EXPECT_EQ(winsim::hostfile::Read(Host(L"C:\\victim\\pkg.msi.download")), "planted");
  EXPECT_FALSE(fs::exists(Host(L"C:\\victim\\pkg.msi")));
}

// A download refused at its signature never takes the package's name: the
// whole check is not asked for, and neither the package nor the working file
// stays.
TEST_F(PackageFetchTest, ADownloadRefusedAtItsSignatureTakesNoName) {
  server_.Serve("/pkg.msi", "package");
  Downloader downloader(server_.Url("/pkg.msi"), nullptr, nullptr);
  std::vector<PackageScope> scopes;
  EXPECT_THROW(FetchPackage(downloader, L"C:\\dl\\pkg.msi",
                            [&](const FSUtilBase::FolderHandle&, const std::wstring&, HANDLE,
                                PackageScope scope) -> PackageTables {
                              scopes.push_back(scope);
                              if (scope == PackageScope::Signature) throw std::runtime_error("unsigned");
                              return {};
                            }),
               std::runtime_error);
  EXPECT_EQ(scopes, std::vector<PackageScope>{PackageScope::Signature});
  EXPECT_FALSE(fs::exists(Host(L"C:\\dl\\pkg.msi")));
  EXPECT_FALSE(fs::exists(Host(L"C:\\dl\\pkg.msi.download")));
}

}  // namespace
}  // namespace TrelisInstaller
