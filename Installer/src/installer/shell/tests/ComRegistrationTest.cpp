// "/RegServer" and "/UnregServer" of the installer, machine-wide and per
// user: the class key, the type library and the AppID permissions.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <winsim/memory.h>
#include <winsim/oleauto.h>
#include <winsim/registry.h>
#include <winsim/security.h>
#include <winsim/testing/processes.h>

#include "InstallerCopy.h"
#include "InstallerRun.h"
#include "registry/RegistryWrapper.h"

namespace installer_test {
namespace {

// The key paths carry no hive, so the same constants serve HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER.
constexpr wchar_t kClassKey[] = L"Software\\Classes\\CLSID\\{6F2A94C1-3B7D-4E58-9A1C-52D80B7E43A6}";
constexpr wchar_t kAppIdKey[] = L"SOFTWARE\\Classes\\AppID\\{BC17F4E7-DE2E-4489-87F1-A4C55A0CD9B1}";
constexpr wchar_t kLibId[] = L"{D7E8D723-A9B2-4C8B-B66C-521D971A63E3}";
// The same id as kLibId, in the binary form LoadRegTypeLib takes; the two must change together.
constexpr GUID kLib = {0xD7E8D723, 0xA9B2, 0x4C8B, {0xB6, 0x6C, 0x52, 0x1D, 0x97, 0x1A, 0x63, 0xE3}};

// Each test runs against its own copy of the installer at kCopy, since registration writes the
// path of the running executable and the expected values are built from that path.
class ComRegistrationTest : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    SetLogLevel(L"Debug");
    std::filesystem::create_directories(Host(kCopy).parent_path());
    std::filesystem::copy_file(QUORVEL20_EXE, Host(kCopy));
  }
  void TearDown() override {
    winsim::testing::EndOtherProcesses();
    InstallerTest::TearDown();
  }
  static int Run(const std::wstring& option) {
    return WinsimRun(L"\"" + std::wstring(kCopy) + L"\" " + option);
  }

  // An empty name reads the default value of the key.
  static std::wstring Value(HKEY root, const std::wstring& key, const std::wstring& name) {
    std::wstring value;
    RegistryWrapper::LoadStringW(root, key, name, value);
    return value;
  }
  // The permission value as SDDL text; empty when it cannot be read.
  static std::wstring Permission(const wchar_t* name) {
    std::string bytes;
    if (!RegistryWrapper::LoadBinary(HKEY_LOCAL_MACHINE, kAppIdKey, name, bytes)) return L"";
    LPWSTR text = nullptr;
    // Only the parts named here appear in the text: without the label flag the "S:(ML...)" end
    // would be missing and the comparison would fail. The text is allocated by the call, hence
    // LocalFree once it is copied.
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
            bytes.data(), SDDL_REVISION_1,
            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                LABEL_SECURITY_INFORMATION,
            &text, nullptr))
      return L"";
    std::wstring sddl = text;
    LocalFree(text);
    return sddl;
  }
  static bool LibraryRegistered() {
    // Asks for version 1.0 in US English (0x409) through the registry, so success means that the
    // registration leads to a library that loads, not just that a key exists.
    ITypeLib* library = nullptr;
    if (FAILED(LoadRegTypeLib(kLib, 1, 0, 0x409, &library))) return false;
    library->Release();
    return true;
  }
};

TEST_F(ComRegistrationTest, TheServerIsRegisteredForElevationAndRemovedWithoutItsPermissions) {
  ASSERT_EQ(Run(L"/RegServer"), 0) << LogText();
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kClassKey, L""), L"Installer Class");
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, std::wstring(kClassKey) + L"\\LocalServer32", L""),
            L"\"" + std::wstring(kCopy) + L"\"");
  // Unlike the default value above, this one holds the path without quotes.
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, std::wstring(kClassKey) + L"\\LocalServer32", L"ServerExecutable"),
            kCopy);
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, std::wstring(kClassKey) + L"\\TypeLib", L""), kLibId);
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kClassKey, L"AppID"), L"{BC17F4E7-DE2E-4489-87F1-A4C55A0CD9B1}");
  int enabled = 0;
  EXPECT_TRUE(RegistryWrapper::LoadInt(HKEY_LOCAL_MACHINE, (std::wstring(kClassKey) + L"\\Elevation").c_str(),
                                       L"Enabled", enabled));
  EXPECT_EQ(enabled, 1);
  EXPECT_TRUE(LibraryRegistered());
  // Owner and group are the administrators. 0xb is 1 + 2 + 8: execute, execute locally and
  // activate locally, with neither remote right (4 and 16), for interactive users, administrators
  // and the system. The label denies execute-up at medium integrity, so a low-integrity caller is
  // refused.
  const std::wstring sddl = L"O:BAG:BAD:(A;;0xb;;;IU)(A;;0xb;;;BA)(A;;0xb;;;SY)S:(ML;;NX;;;ME)";
  EXPECT_EQ(Permission(L"LaunchPermission"), sddl);
  EXPECT_EQ(Permission(L"AccessPermission"), sddl);
  // A registration run builds no interface.
  EXPECT_EQ(LogText().find("Init GUI"), std::string::npos);

  ASSERT_EQ(Run(L"/UnregServer"), 0) << LogText();
  EXPECT_FALSE(RegistryWrapper::KeyExists(HKEY_LOCAL_MACHINE, kClassKey));
  EXPECT_FALSE(LibraryRegistered());
  // Unregistering takes the class key and the library but leaves the AppID value as it was.
  EXPECT_EQ(Permission(L"LaunchPermission"), sddl);
}

TEST_F(ComRegistrationTest, APerUserRegistrationGoesToTheUsersClasses) {
  ASSERT_EQ(Run(L"/RegServerPerUser"), 0) << LogText();
  EXPECT_EQ(Value(HKEY_CURRENT_USER, kClassKey, L""), L"Installer Class");
  // The library check cannot tell one hive from the other, so the class key is what shows that
  // nothing went machine-wide.
  EXPECT_FALSE(RegistryWrapper::KeyExists(HKEY_LOCAL_MACHINE, kClassKey));
  EXPECT_TRUE(LibraryRegistered());
  ASSERT_EQ(Run(L"/UnregServerPerUser"), 0) << LogText();
  EXPECT_FALSE(RegistryWrapper::KeyExists(HKEY_CURRENT_USER, kClassKey));
}

}  // namespace
}  // namespace installer_test
