#include <gtest/gtest.h>

#include <winsim/host_file.h>
#include <winsim/reg_file.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "ModuleUpgradeCodes.h"
#include "msi/ProductQueries.h"

namespace TrelisInstaller {
namespace {

class ProductQueriesTest : public winsim::testing::MachineTest {
 protected:
  void Install(const char* fixture) {
    winsim::regfile::Import(*winsim::hostfile::Read(std::string(QUORVEL_MSI_FIXTURES) + "/" + fixture),
                            KEY_WOW64_64KEY);
  }
};

TEST_F(ProductQueriesTest, NothingInstalled) {
  for (const wchar_t* code : {kMainX64, kMainX86, L"", L"not a code"}) {
    const MsiProduct product(code);
    EXPECT_EQ(product.GetProductCode(), L"");
    EXPECT_EQ(product.GetProductVersion(), Config::FileVersion());
    EXPECT_FALSE(IsUpgradeCodeInstalled(code));
    EXPECT_FALSE(IsNewerThanInstalled(L"quorvel-20-startup-99.0.0.0-x64.msi", code));
  }
  EXPECT_FALSE(IsMainModuleInstalled());
  EXPECT_EQ(GetVersion(L"{A1B2C3D4-0001-4000-8000-000000000009}"), L"");
}

TEST_F(ProductQueriesTest, InstalledMainModule) {
  Install("main-x86.reg");
  EXPECT_TRUE(IsMainModuleInstalled());
  EXPECT_FALSE(IsUpgradeCodeInstalled(kMainX64));
  Install("main-x64.reg");
  const MsiProduct product(kMainX64);
  EXPECT_EQ(product.GetProductCode(), L"{A1B2C3D4-0001-4000-8000-000000000001}");
  EXPECT_EQ(product.GetProductVersion(), Config::FileVersion(L"20.0.10.3187"));
  EXPECT_EQ(MsiProduct(kMainX86).GetProductVersion(), Config::FileVersion(L"20.0.9.1000"));

  struct Case {
    const wchar_t* text;
    bool newer;
  };
  const Case cases[] = {
      {L"quorvel-20-startup-20.0.10.3188-x64.msi", true},
      {L"https://example.test/x64/quorvel-20-startup-21.0.0.1-x64.msi", true},
      {L"quorvel-20-startup-20.0.10.3187-x64.msi", false},
      {L"quorvel-20-startup-20.0.9.9999-x64.msi", false},
      {L"C:\\20.1.1.1\\quorvel-20-startup-x64.msi", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsNewerThanInstalled(c.text, kMainX64), c.newer) << winsim::ToUtf8(c.text);
}

TEST(ExtractVersion, FileNamePartOnly) {
  struct Case {
    const wchar_t* text;
    const wchar_t* version;  // null: no match
  };
  const Case cases[] = {
      {L"quorvel-20-edit-module-20.0.10.3187-x64.msi", L"20.0.10.3187"},
      {L"C:\\cache\\1.2.3.4\\module.msi", nullptr},
      {L"C:\\cache/module-1-2-3-4.msi", L"1.2.3.4"},
      {L"module-1.2.3.msi", nullptr},
      {L"", nullptr},
  };
  for (const Case& c : cases) {
    Config::FileVersion version(L"9.9.9.9");
    EXPECT_EQ(ExtractVersion(c.text, version), c.version != nullptr) << winsim::ToUtf8(c.text);
    EXPECT_EQ(version, Config::FileVersion(c.version ? c.version : L"9.9.9.9")) << winsim::ToUtf8(c.text);
  }
}

}  // namespace
}  // namespace TrelisInstaller
