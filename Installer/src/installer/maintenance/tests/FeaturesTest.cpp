// The main module's features switched to the options' bits, read back from
// the Windows Installer.
#include <gtest/gtest.h>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/msi.h>
#include <winsim/text.h>

#include "MaintenanceFixture.h"
#include "config/ModulesInfo.h"
#include "install/MainModuleFeatures.h"
#include "install/MsiInstaller.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"

namespace TrelisInstaller {
namespace {

// A product of one architecture, installed with every feature, then given a bit set.
struct FeatureCase {
  const char* name;
  // "x86" selects the x86 upgrade code in the test; any other text is taken as x64.
  const char* arch;
  std::uint32_t bits;
  // This list and the next need not be complete: a feature in neither of them is not checked.
  std::vector<const wchar_t*> local;   // installed afterwards
  std::vector<const wchar_t*> absent;  // removed afterwards
};

// Found by GoogleTest through the argument's namespace, so a failing case is printed by its name
// and not as raw bytes.
void PrintTo(const FeatureCase& c, std::ostream* os) {
  *os << c.name;
}

// The TEST_F cases below share this class. They must not call GetParam, which has a value only in
// TEST_P cases.
class FeaturesTest : public MaintenanceTest, public ::testing::WithParamInterface<FeatureCase> {};

// Installs the product with its features, applies the case's bits and asks the Windows Installer
// for each listed feature's state. With 0x40 on x64, for example, firefox_feature must be local
// and viewer_firefox_feature absent; adding 0x2000 makes the latter local as well.
TEST_P(FeaturesTest, EachFeatureFollowsItsBit) {
  const FeatureCase& c = GetParam();
  InstallBuilt(tavr::Main, kVersion, c.arch);
  auto& options = Options::OptionsImpl::Instance();
  options.SetMainModuleFeatures(c.bits);
  EXPECT_EQ(ApplyMainModuleFeatures(options), InstallerExitCode::Success);
  const ModuleInfo& main = GetModulesInfo().at(tavr::Main);
  const std::wstring product =
      MsiProduct(std::string(c.arch) == "x86" ? main.x86UpgradeCode : main.x64UpgradeCode).GetProductCode();
  // Stops the test here, because the feature queries below would mean nothing without a product
  // code.
  ASSERT_FALSE(product.empty());
  for (const wchar_t* feature : c.local)
    EXPECT_EQ(MsiQueryFeatureStateW(product.c_str(), feature), INSTALLSTATE_LOCAL) << winsim::ToUtf8(feature);
  for (const wchar_t* feature : c.absent)
    EXPECT_EQ(MsiQueryFeatureStateW(product.c_str(), feature), INSTALLSTATE_ABSENT)
        << winsim::ToUtf8(feature);
  // The "main" property holds the error text of a failed change, as the last test shows, so it
  // must stay empty after a success.
  EXPECT_EQ(options.GetProperty(L"main"), L"");
}

// No Office application is installed, so the x64 product's Office features are the "_x86" ones.
INSTANTIATE_TEST_SUITE_P(
    Bits, FeaturesTest,
    ::testing::Values(
        FeatureCase{"X64None",
                    "x64",
                    0,
                    {L"word_feature", L"firefox_feature_x86"},
                    {L"convert_feature", L"browsers_feature_x86", L"viewer_firefox_feature",
                     L"viewer_firefox_feature_x86", L"firefox_feature", L"ie_feature_x86",
                     L"word_feature_x86", L"outlook_feature_x86", L"viewer_preview_handler_feature_x86"}},
        FeatureCase{"X64All",
                    "x64",
                    0xFFFFFFFF,
                    {L"convert_feature", L"msoffice_feature_x86", L"viewer_firefox_feature",
                     L"firefox_feature", L"ie_feature_x86", L"word_feature_x86", L"outlook_feature_x86"},
                    {}},
        FeatureCase{"X64FirefoxWithout64BitView",
                    "x64",
                    0x40,
                    {L"viewer_firefox_feature_x86", L"firefox_feature"},
                    {L"viewer_firefox_feature", L"convert_feature", L"word_feature_x86"}},
        FeatureCase{"X64FirefoxWith64BitView",
                    "x64",
                    0x40 | 0x2000,
                    {L"viewer_firefox_feature_x86", L"firefox_feature", L"viewer_firefox_feature"},
                    {L"ie_feature_x86"}},
        FeatureCase{"X86IeAndFirefox",
                    "x86",
                    0x20 | 0x40,
                    {L"viewer_ie_feature", L"ie_feature", L"viewer_firefox_feature", L"firefox_feature"},
                    {L"word_feature", L"convert_feature", L"context_menu_feature"}}),
    [](const auto& info) { return std::string(info.param.name); });

// No product is installed first, so there is nothing to switch. That counts as a success and
// leaves no error text.
TEST_F(FeaturesTest, NothingChangesWithoutAnInstalledMainModule) {
  auto& options = Options::OptionsImpl::Instance();
  options.SetMainModuleFeatures(0);
  EXPECT_EQ(ApplyMainModuleFeatures(options), InstallerExitCode::Success);
  EXPECT_EQ(options.GetProperty(L"main"), L"");
}

TEST_F(FeaturesTest, ACancelStopsTheChangesUntilItIsCleared) {
  const std::wstring package = InstallBuilt(tavr::Main);
  // InstallBuilt is called without an architecture here, and the product is then looked up by its
  // x64 upgrade code.
  const std::wstring product = MsiProduct(GetModulesInfo().at(tavr::Main).x64UpgradeCode).GetProductCode();
  auto& options = Options::OptionsImpl::Instance();
  options.SetMainModuleFeatures(0);
  // The driver's handler is in place (an install it refused), and a cancel comes.
  MsiInstaller driver([](int) {});
  driver.Cancel();
  EXPECT_FALSE(driver.Install(winsim::ToUtf8(package), {}, false));
  // Cancels again after the refused install, so that a cancel is pending when the features are
  // applied. ApplyMainModuleFeatures is not given the driver, so the cancel has to reach it
  // through state the two share.
  driver.Cancel();
  EXPECT_EQ(ApplyMainModuleFeatures(options), InstallerExitCode::Cancel);
  // The zero bits ask for this feature to go, as in the X64None case, so finding it still local
  // proves that the cancel came before the change.
  EXPECT_EQ(MsiQueryFeatureStateW(product.c_str(), L"convert_feature"), INSTALLSTATE_LOCAL);

  driver.ClearCancel();
  // The options were not touched in between: the same request that was cancelled now goes through.
  EXPECT_EQ(ApplyMainModuleFeatures(options), InstallerExitCode::Success);
  EXPECT_EQ(MsiQueryFeatureStateW(product.c_str(), L"convert_feature"), INSTALLSTATE_ABSENT);
}

TEST_F(FeaturesTest, ARefusedChangeFailsWithTheUsersText) {
  const std::wstring package = InstallBuilt(tavr::Main);
  // Read while the installation is still intact, since the code is needed below to find the cached
  // package.
  const std::wstring product = MsiProduct(GetModulesInfo().at(tavr::Main).x64UpgradeCode).GetProductCode();
  // Neither the installer's copy of the package nor its source is left.
  wchar_t local[MAX_PATH] = {};
  // Goes in as the size of the buffer in characters and comes back as the length of the path.
  DWORD chars = MAX_PATH;
  ASSERT_EQ(MsiGetProductInfoW(product.c_str(), INSTALLPROPERTY_LOCALPACKAGE, local, &chars), ERROR_SUCCESS);
  DeleteFileW(local);
  ASSERT_TRUE(DeleteFileW(package.c_str()));
  auto& options = Options::OptionsImpl::Instance();
  options.SetMainModuleFeatures(0);
  EXPECT_EQ(ApplyMainModuleFeatures(options), InstallerExitCode::InstallModuleFail);
  const std::wstring text = options.GetProperty(L"main");
  // 1612 is the Windows Installer's error for a missing installation source. The test looks for
  // the number alone, so it does not depend on the wording around it.
  EXPECT_NE(text.find(L"1612"), std::wstring::npos) << winsim::ToUtf8(text);
}

}  // namespace
}  // namespace TrelisInstaller
