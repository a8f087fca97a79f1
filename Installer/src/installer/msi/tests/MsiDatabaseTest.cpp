#include <gtest/gtest.h>

#include <set>
#include <string>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/msi.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "ModuleUpgradeCodes.h"
#include "msi/InstallLock.h"
#include "msi/MsiDatabase.h"
#include "msi/ProductQueries.h"

namespace TrelisInstaller {
namespace {

class MsiDatabaseTest : public winsim::testing::MachineTest {
 protected:
  // A built package copied onto the machine as C:\Packages\NAME.
  std::wstring Package(const std::string& name) {
    const std::wstring path = L"C:\\Packages\\" + winsim::FromUtf8(name);
    WriteFile(path, *winsim::hostfile::Read(std::string(QUORVEL_PACKAGES_DIR) + "/" + name));
    return path;
  }
};

TEST_F(MsiDatabaseTest, ReadsThePackagesPropertiesAndFeatures) {
  MsiDatabase database;
  std::string version = "kept";
  std::wstring code = L"kept";
  std::set<std::wstring> features{L"kept"};
  EXPECT_FALSE(database.GetProductVersion(version));
  EXPECT_EQ(database.GetLastError(), static_cast<UINT>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(database.GetFeatureNames(features));
  EXPECT_EQ(features, std::set<std::wstring>{L"kept"});
  ASSERT_TRUE(database.Open(Package("quorvel-20-startup-20.0.10.3187-x64.msi")));
  EXPECT_TRUE(database.GetProductVersion(version));
  EXPECT_EQ(version, "20.0.10.3187");
  EXPECT_TRUE(database.GetUpgradeCode(code));
  EXPECT_EQ(code, kMainX64);
  ASSERT_TRUE(database.GetFeatureNames(features));
  EXPECT_EQ(database.GetLastError(), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_EQ(features.count(L"kept"), 0u) << "the names replace what was there";
  EXPECT_EQ(features.count(L"word_feature"), 1u);
  EXPECT_EQ(features.count(L"word_feature_x86"), 1u) << "the 64-bit package holds the 32-bit pieces too";
  EXPECT_EQ(features.count(L"product_feature"), 1u);
  EXPECT_EQ(features.count(L"plugin_feature"), 1u);
  EXPECT_EQ(features.count(L"word_feature_x64"), 0u);
  EXPECT_EQ(features.count(L"Word_feature"), 0u);
  EXPECT_TRUE(database.Close());
  EXPECT_FALSE(database.GetUpgradeCode(code));
  EXPECT_EQ(code, kMainX64);
}

TEST_F(MsiDatabaseTest, FilesThatAreNoPackagesAnswerNothing) {
  const std::string good =
      *winsim::hostfile::Read(std::string(QUORVEL_PACKAGES_DIR) + "/quorvel-20-edit-module-20.0.9.1-x64.msi");
  std::string random(4096, '\0');
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 7919 + 13) % 251);
  const struct {
    const wchar_t* name;
    std::string bytes;
  } cases[] = {
      {L"C:\\empty.msi", ""}, {L"C:\\cut.msi", good.substr(0, good.size() / 3)}, {L"C:\\random.msi", random}};
  for (const auto& c : cases) {
    WriteFile(c.name, c.bytes);
    EXPECT_FALSE(IsMsiPackageValid(c.name)) << c.name;
    EXPECT_EQ(GetMsiPackageVersion(c.name), L"") << c.name;
    MsiDatabase database;
    EXPECT_FALSE(database.Open(c.name));
    EXPECT_NE(database.GetLastError(), 0u);
  }
  EXPECT_FALSE(IsMsiPackageValid(L"C:\\missing.msi"));
  const std::wstring edit = Package("quorvel-20-edit-module-20.0.9.1-x64.msi");
  EXPECT_TRUE(IsMsiPackageValid(edit));
  WriteFile(L"C:\\signed.msi", good + std::string(2000, '\x30'));  // as a signature block is appended
  EXPECT_EQ(GetMsiPackageVersion(L"C:\\signed.msi"), L"20.0.9.1");
}

TEST_F(MsiDatabaseTest, InstalledVersionsAndFeatures) {
  const std::wstring current = Package("quorvel-20-startup-20.0.10.3187-x64.msi");
  const std::wstring older = Package("quorvel-20-startup-20.0.9.1-x64.msi");
  EXPECT_FALSE(IsSameOrNewerModuleInstalled(tavr::Main, current)) << "nothing installed";
  EXPECT_EQ(MsiProduct(kMainX64, true).ConfigureFeature(L"word_feature", false),
            static_cast<UINT>(ERROR_UNKNOWN_PRODUCT));

  ASSERT_EQ(MsiInstallProductW(current.c_str(), L"REBOOT=ReallySuppress"), ERROR_SUCCESS);
  EXPECT_TRUE(IsSameOrNewerModuleInstalled(tavr::Main, current));
  EXPECT_TRUE(IsSameOrNewerModuleInstalled(tavr::Main, older));
  EXPECT_FALSE(IsSameOrNewerModuleInstalled(tavr::Main, L"C:\\missing.msi"));
  EXPECT_FALSE(IsSameOrNewerModuleInstalled(tavr::None, current));

  const MsiProduct withFeatures(kMainX64, true);
  EXPECT_TRUE(withFeatures.IsFeatureInstalled(L"word_feature"));
  EXPECT_TRUE(withFeatures.IsFeatureInstalled(L"plugin_feature"));
  EXPECT_FALSE(MsiProduct(kMainX64).IsFeatureInstalled(L"word_feature")) << "features only when asked";
  EXPECT_EQ(withFeatures.ConfigureFeature(L"word_feature", false), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_FALSE(MsiProduct(kMainX64, true).IsFeatureInstalled(L"word_feature"));
  EXPECT_NE(withFeatures.ConfigureFeature(L"no_such_feature", true), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_EQ(withFeatures.ConfigureFeature(L"word_feature", true), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_TRUE(MsiProduct(kMainX64, true).IsFeatureInstalled(L"word_feature"));
}

}  // namespace
}  // namespace TrelisInstaller
