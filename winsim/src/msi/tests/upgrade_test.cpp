// Major upgrades: the old product goes where the new package's sequence puts
// RemoveExistingProducts, and a failure undoes what that placement allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/machine.h>
#include <winsim/msi.h>
#include <winsim/registry.h>
#include <winsim/testing/machine_test.h>

#include "demo_packages.h"

namespace {

namespace fs = std::filesystem;

// Installs version 1.0 of a demo product, then a 2.0 package over it, and compares what is left on
// the machine with the row's expectation: files, registered products, registry value, the old
// cached package and the rollback folder. The rows at the end pair a package with its expected
// result, and one of them also has a handler cancel the old product's removal. That handler is a
// process-wide setting, so the fixture clears it on both sides of a test, and the test sets it
// only between its two installs.
struct UpgradeCase {
  const char* name;
  const char* package;
  bool cancelOldRemoval;  // the handler cancels at the old product's removal
  UINT result;
  bool oldFileStays;
  std::vector<std::wstring> products;  // installed afterwards
  const wchar_t* version;              // the registry value the products write
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the struct's raw bytes.
void PrintTo(const UpgradeCase& c, std::ostream* out) {
  *out << c.name;
}

class Upgrade : public winsim::testing::MachineTest, public ::testing::WithParamInterface<UpgradeCase> {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    winsim::msi::RegisterInstallerService();
    MsiSetExternalUIW(nullptr, 0, nullptr);
  }
  void TearDown() override {
    // Cleared here as well, so that a handler set by this test is not called by a later install in
    // the same process.
    MsiSetExternalUIW(nullptr, 0, nullptr);
    MachineTest::TearDown();
  }
  // The empty command line sets no properties, so the rows differ by their package alone. The
  // package lies on the host and needs a Windows path for the API.
  UINT Install(const std::string& name) {
    const std::wstring package = machine().WindowsPath(fs::path(TEST_PACKAGES_DIR) / (name + ".msi"));
    return MsiInstallProductW(package.c_str(), L"");
  }
  static std::vector<std::wstring> Products() {
    std::vector<std::wstring> products;
    // Room for the 38 characters of a braced product code and the terminator.
    wchar_t code[39];
    // Any result but success ends the list; with no related product the first call already does,
    // and the list is empty.
    for (DWORD i = 0; MsiEnumRelatedProductsW(kUpgradeDemoUpgradeCode, 0, i, code) == ERROR_SUCCESS; ++i)
      products.emplace_back(code);
    // The lists are compared element by element, so a row that expects two products has to name
    // them in ascending order.
    std::sort(products.begin(), products.end());
    return products;
  }
  static std::wstring CachedPackage(const wchar_t* product) {
    wchar_t buffer[512];
    // Goes in as the buffer's size and comes back as the text's length without the terminator,
    // from which the string is built.
    DWORD chars = 512;
    return MsiGetProductInfoW(product, INSTALLPROPERTY_LOCALPACKAGE, buffer, &chars) == ERROR_SUCCESS
               ? std::wstring(buffer, chars)
               : L"";
  }
  static std::wstring VersionValue() {
    HKEY key = nullptr;
    // The 64-bit view is asked for explicitly, so the answer does not depend on the bitness of the
    // test program.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Upgrade Demo", 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS)
      return L"<none>";
    wchar_t data[64] = {};
    // One character less than the zeroed buffer holds, so the text ends in a null even when the
    // stored value has none.
    DWORD size = sizeof(data) - sizeof(wchar_t), type = 0;
    const LSTATUS status =
        RegQueryValueExW(key, L"Version", nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? data : L"<none>";
  }
};

TEST_P(Upgrade, TheOldProductGoesWhereTheSequencePutsItsRemoval) {
  const UpgradeCase& c = GetParam();
  ASSERT_EQ(Install("upgrade-1.0"), ERROR_SUCCESS);
  // Asked before the upgrade, because a removed product can no longer be asked for its path.
  const std::wstring oldCache = CachedPackage(kUpgradeDemo1);
  ASSERT_FALSE(oldCache.empty());

  struct Canceller {
    static int Handle(LPVOID, UINT type, LPCWSTR text) {
      // The top byte is the kind of message; the low bits can hold buttons and icons and must not
      // disturb the comparison.
      const bool oldRemoval = (type & 0xFF000000) == INSTALLMESSAGE_ACTIONDATA && text &&
                              std::wstring(text) == std::wstring(L"Product: ") + kUpgradeDemo1;
      return oldRemoval ? 2 : 1;  // IDCANCEL, IDOK
    }
  };
  // Set after the first install, so only the upgrade meets it. The filter has to contain the bit
  // of action data, 1 << 9 = 0x200, and 0x7FDF does.
  if (c.cancelOldRemoval) MsiSetExternalUIW(&Canceller::Handle, 0x7FDF, nullptr);
  EXPECT_EQ(Install(c.package), c.result);

  EXPECT_EQ(fs::exists(Host(std::wstring(kUpgradeDemoFolder) + L"readme.txt")), c.oldFileStays);
  // Derived from the expected products: the new file must be there exactly when the new product
  // is.
  const bool newInstalled =
      std::find(c.products.begin(), c.products.end(), kUpgradeDemo2) != c.products.end();
  EXPECT_EQ(fs::exists(Host(std::wstring(kUpgradeDemoFolder) + L"readme2.txt")), newInstalled);
  EXPECT_EQ(Products(), c.products);
  EXPECT_EQ(VersionValue(), c.version);
  const bool oldInstalled =
      std::find(c.products.begin(), c.products.end(), kUpgradeDemo1) != c.products.end();
  // The cached package must live as long as the registration: a rolled back removal has to leave
  // it, a completed one has to delete it.
  EXPECT_EQ(fs::exists(Host(oldCache)), oldInstalled) << "the old product's cached package";
  EXPECT_FALSE(fs::exists(Host(L"C:\\Config.Msi"))) << "no rollback files left";
}

// What the engine installs keeps its kind on the host: a program can be started.
TEST_F(Upgrade, InstalledProgramsCanBeStarted) {
  // Looks at the owner's execute bit of the host file, since the host decides whether a program
  // can be started.
  const auto executable = [](const wchar_t* name) {
    const auto permissions =
        fs::status(winsim::Machine::Current().HostPath(std::wstring(kUpgradeDemoFolder) + name))
            .permissions();
    return (permissions & fs::perms::owner_exec) != fs::perms::none;
  };
  ASSERT_EQ(Install("upgrade-1.0"), ERROR_SUCCESS);
  EXPECT_FALSE(executable(L"readme.txt"));
  ASSERT_EQ(Install("upgrade-2.0-program"), ERROR_SUCCESS);
  EXPECT_TRUE(executable(L"viewer.exe"));
}

// The last argument turns each row's name into the test's name, so names must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Placements, Upgrade,
    ::testing::Values(
        // Before InstallInitialize, or before the files: the old product goes whole first.
        UpgradeCase{
            "AfterInstallValidate", "upgrade-2.0", false, ERROR_SUCCESS, false, {kUpgradeDemo2}, L"2.0.0"},
        UpgradeCase{"AfterInstallInitialize",
                    "upgrade-2.0-initialized",
                    false,
                    ERROR_SUCCESS,
                    false,
                    {kUpgradeDemo2},
                    L"2.0.0"},
        // After the new files: the component both products install stays, with its file.
        UpgradeCase{"BeforeInstallFinalize",
                    "upgrade-2.0-executed",
                    false,
                    ERROR_SUCCESS,
                    true,
                    {kUpgradeDemo2},
                    L"2.0.0"},
        UpgradeCase{"AfterInstallFinalize",
                    "upgrade-2.0-finalized",
                    false,
                    ERROR_SUCCESS,
                    true,
                    {kUpgradeDemo2},
                    L"2.0.0"},
        // A failure after the early removal undoes the removal with the new product.
        UpgradeCase{"FailingAfterAnEarlyRemoval",
                    "upgrade-2.0-failing",
                    false,
                    ERROR_INSTALL_FAILURE,
                    true,
                    {kUpgradeDemo1},
                    L"1.0.0"},
        // After InstallFinalize the new product is committed: a failed removal undoes the removal
        // alone, and a failure after it undoes nothing.
        UpgradeCase{"CancelledRemovalAfterInstallFinalize",
                    "upgrade-2.0-finalized",
                    true,
                    ERROR_INSTALL_USEREXIT,
                    true,
                    {kUpgradeDemo1, kUpgradeDemo2},
                    L"2.0.0"},
        UpgradeCase{"FailingAfterALateRemoval",
                    "upgrade-2.0-finalized-failing",
                    false,
                    ERROR_INSTALL_FAILURE,
                    true,
                    {kUpgradeDemo2},
                    L"2.0.0"}),
    [](const ::testing::TestParamInfo<UpgradeCase>& info) { return std::string(info.param.name); });

}  // namespace
