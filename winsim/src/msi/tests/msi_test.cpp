/*
 * Checks the installer's query calls against registry text written by hand rather than by an
 * install. The fixture imports that text into the machine's 64-bit view before each of its tests;
 * the enumeration, product, feature and component calls then read it back, and tables of cases
 * compare result codes with values or states. Codes appear in two spellings, braced in the calls
 * and packed to 32 hex digits in key and value names, so the constants and the registry text must
 * change together. Two tests add a feature value or component keys on top of the shared text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/msi.h>
#include <winsim/reg_file.h>
#include <winsim/registry.h>
#include <winsim/testing/machine_test.h>

#include "demo_packages.h"

namespace {

// The fixture spells this code 70E1C3A52C8855E41A6BD0C3F1E0A211: the first three groups are
// written backwards, so 5A3C1E07 gives 70E1C3A5, and in the last two the digits of each pair
// change places, so A1B6 gives 1A6B.
constexpr wchar_t kViewer[] = L"{5A3C1E07-88C2-4E55-A1B6-0D3C1F0E2A11}";
constexpr wchar_t kEditor[] = L"{12345678-ABCD-EF01-2345-6789ABCDEF01}";

// Two products of one upgrade code; the upgrade code also names a product
// that is no longer registered.
constexpr char kFixture[] = R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\Installer\Products\70E1C3A52C8855E41A6BD0C3F1E0A211]
"ProductName"="Demo Viewer"
"PackageCode"="C4A9F6A8B1D2F3E4C9A7B5D4E3F2A1B0"
"Language"=dword:00000409
"Version"=dword:02000003

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\Installer\Products\87654321DCBA10FE32547698BADCFE10]
"ProductName"="Demo Editor"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\Installer\Features\70E1C3A52C8855E41A6BD0C3F1E0A211]
"Core"=""
"Help"="Core"
"Samples"="Core"
"Extras"="Core"
"Plugins"="Core"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\Installer\UpgradeCodes\C4A9F6A8B1D2F3E4C9A7B5D4E3F2A1B0]
"87654321DCBA10FE32547698BADCFE10"=""
"68AB67CA3301FFFF7706000000000060"=""
"70E1C3A52C8855E41A6BD0C3F1E0A211"=""

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\UserData\S-1-5-18\Products\70E1C3A52C8855E41A6BD0C3F1E0A211\InstallProperties]
"DisplayName"="Demo Viewer"
"DisplayVersion"="2.0.3.1187"
"InstallLocation"="C:\\Program Files\\Demo Viewer\\"
"VersionMajor"=dword:00000002

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\UserData\S-1-5-18\Products\70E1C3A52C8855E41A6BD0C3F1E0A211\Features]
"Core"="0Bq@hP%k]Gm8Fr*XoWy?"
"Help"="?nT2W+r]s-v6!xOD0Ycb"
"Samples"=hex(1):02,00,00,00
"Plugins"=""
)";

class Msi : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    // The base class sets up the machine first, since the import writes into its registry.
    MachineTest::SetUp();
    winsim::regfile::Import(kFixture, KEY_WOW64_64KEY);
  }

  // Collects codes from index 0 until the first result other than ERROR_SUCCESS. An error partway
  // would look like a shorter list, so the end code needs a check of its own.
  static std::vector<std::wstring> Products() {
    std::vector<std::wstring> products;
    // Room for the 38 characters of a braced code and the terminating null.
    wchar_t code[39];
    for (DWORD i = 0; MsiEnumProductsW(i, code) == ERROR_SUCCESS; ++i) products.emplace_back(code);
    return products;
  }

  // Returns the call's result together with the value, which stays empty on failure.
  static std::pair<UINT, std::wstring> Info(const wchar_t* product, const wchar_t* property) {
    wchar_t buffer[256];
    DWORD chars = 256;
    const UINT result = MsiGetProductInfoW(product, property, buffer, &chars);
    // On success chars holds the length without the terminating null; on failure the buffer is not
    // read, as nothing may have been written to it.
    return {result, result == ERROR_SUCCESS ? std::wstring(buffer, chars) : L""};
  }
};

TEST(MsiGuid, PacksAndUnpacks) {
  EXPECT_EQ(winsim::msi::PackGuid(L"{12345678-ABCD-EF01-2345-6789ABCDEF01}"),
            L"87654321DCBA10FE32547698BADCFE10");
  // Lower-case digits pack to the same upper-case text, so one product has one key name whatever
  // case the caller uses.
  EXPECT_EQ(winsim::msi::PackGuid(L"{12345678-abcd-ef01-2345-6789abcdef01}"),
            L"87654321DCBA10FE32547698BADCFE10");
  EXPECT_EQ(winsim::msi::UnpackGuid(L"87654321dcba10fe32547698badcfe10"),
            L"{12345678-ABCD-EF01-2345-6789ABCDEF01}");
  // No braces, a digit that is not hex, a hyphen out of place and an empty text. The third still
  // has 38 characters, so checking the length alone would let it through.
  for (const wchar_t* bad :
       {L"12345678-ABCD-EF01-2345-6789ABCDEF01", L"{12345678-ABCD-EF01-2345-6789ABCDEF0G}",
        L"{12345678ABCD-EF01-2345-6789ABCDEF01-}", L""})
    EXPECT_EQ(winsim::msi::PackGuid(bad), L"") << bad;
  // One digit short, two texts of the right length with a wrong last character, and one digit too
  // many.
  for (const wchar_t* bad : {L"87654321DCBA10FE32547698BADCFE1", L"87654321DCBA10FE32547698BADCFE1G",
                             L"87654321DCBA10FE32547698BADCFE1-", L"87654321DCBA10FE32547698BADCFE100"})
    EXPECT_EQ(winsim::msi::UnpackGuid(bad), L"") << bad;
}

TEST_F(Msi, EnumeratesRegisteredProducts) {
  EXPECT_EQ(Products(), (std::vector<std::wstring>{kViewer, kEditor}));
  wchar_t code[39];
  // Two products fill indexes 0 and 1, so index 2 must report the end of the list and not some
  // other error.
  EXPECT_EQ(MsiEnumProductsW(2, code), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(MsiEnumProductsW(0, nullptr), static_cast<UINT>(ERROR_INVALID_PARAMETER));
}

TEST_F(Msi, ReadsProductInformation) {
  // Separates a known property with no value, which succeeds with an empty text (the viewer's
  // publisher, the editor's version), from an unknown property name, an unregistered product and a
  // malformed code, each with its own error. Numbers come back as decimal text: dword 00000409
  // reads as 1033.
  const struct {
    const wchar_t* product;
    const wchar_t* property;
    UINT result;
    std::wstring value;
  } cases[] = {
      {kViewer, INSTALLPROPERTY_VERSIONSTRING, ERROR_SUCCESS, L"2.0.3.1187"},
      {kViewer, INSTALLPROPERTY_PRODUCTNAME, ERROR_SUCCESS, L"Demo Viewer"},
      {kViewer, INSTALLPROPERTY_INSTALLLOCATION, ERROR_SUCCESS, L"C:\\Program Files\\Demo Viewer\\"},
      {kViewer, INSTALLPROPERTY_PACKAGECODE, ERROR_SUCCESS, kDemoUpgradeCode},
      {kViewer, INSTALLPROPERTY_LANGUAGE, ERROR_SUCCESS, L"1033"},
      {kViewer, INSTALLPROPERTY_VERSIONMAJOR, ERROR_SUCCESS, L"2"},
      {kViewer, INSTALLPROPERTY_PUBLISHER, ERROR_SUCCESS, L""},
      {L"{5a3c1e07-88c2-4e55-a1b6-0d3c1f0e2a11}", INSTALLPROPERTY_PRODUCTNAME, ERROR_SUCCESS, L"Demo Viewer"},
      {kEditor, INSTALLPROPERTY_VERSIONSTRING, ERROR_SUCCESS, L""},
      {kViewer, L"Colour", ERROR_UNKNOWN_PROPERTY, L""},
      {L"{AC76BA86-1033-FFFF-7760-000000000006}", INSTALLPROPERTY_PRODUCTNAME, ERROR_UNKNOWN_PRODUCT, L""},
      {L"not a code", INSTALLPROPERTY_PRODUCTNAME, ERROR_INVALID_PARAMETER, L""},
  };
  for (const auto& c : cases) {
    const auto [result, value] = Info(c.product, c.property);
    EXPECT_EQ(result, c.result) << c.property;
    EXPECT_EQ(value, c.value) << c.property;
  }
}

TEST_F(Msi, ReportsTheSizeWhenTheBufferIsTooSmall) {
  // With no buffer the call succeeds and only reports the length: 10 characters for 2.0.3.1187,
  // the terminating null not counted.
  DWORD chars = 0;
  EXPECT_EQ(MsiGetProductInfoW(kViewer, INSTALLPROPERTY_VERSIONSTRING, nullptr, &chars), ERROR_SUCCESS);
  EXPECT_EQ(chars, 10u);
  // Ten characters leave no room for the null, so the call fails but still reports 10; a caller
  // has to add one before trying again, as the buffer of 11 below does.
  wchar_t small[10];
  chars = 10;
  EXPECT_EQ(MsiGetProductInfoW(kViewer, INSTALLPROPERTY_VERSIONSTRING, small, &chars), ERROR_MORE_DATA);
  EXPECT_EQ(chars, 10u);
  wchar_t exact[11];
  chars = 11;
  EXPECT_EQ(MsiGetProductInfoW(kViewer, INSTALLPROPERTY_VERSIONSTRING, exact, &chars), ERROR_SUCCESS);
  EXPECT_STREQ(exact, L"2.0.3.1187");
}

TEST_F(Msi, FeatureStatesFollowTheRegistration) {
  // A feature of many components has a long value.
  const std::wstring bulk = L"?" + std::wstring(2000, L'x');
  // Writes to the same 64-bit view the fixture was imported into; in another view the added value
  // could be missed by the query.
  HKEY features = nullptr;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\"
                    L"70E1C3A52C8855E41A6BD0C3F1E0A211\\Features",
                    0, KEY_SET_VALUE | KEY_WOW64_64KEY, &features),
      ERROR_SUCCESS);
  // The byte count covers the terminating null, hence the size plus one.
  ASSERT_EQ(RegSetValueExW(features, L"Bulk", 0, REG_SZ, reinterpret_cast<const BYTE*>(bulk.c_str()),
                           static_cast<DWORD>((bulk.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(features);
  // The value under the product's UserData Features key decides the state: a leading question mark
  // means source, the single character 2 (hex 02,00,00,00) absent, other text or an empty value
  // local. Extras has no such value and is listed only under Classes, which makes it advertised;
  // Missing is in neither place and is unknown. Bulk shows that a UserData value is enough without
  // a Classes entry.
  const struct {
    const wchar_t* product;
    const wchar_t* feature;
    INSTALLSTATE state;
  } cases[] = {
      {kViewer, L"Core", INSTALLSTATE_LOCAL},
      {kViewer, L"Plugins", INSTALLSTATE_LOCAL},
      {kViewer, L"Help", INSTALLSTATE_SOURCE},
      {kViewer, L"Samples", INSTALLSTATE_ABSENT},
      {kViewer, L"Bulk", INSTALLSTATE_SOURCE},
      {kViewer, L"Extras", INSTALLSTATE_ADVERTISED},
      {kViewer, L"Missing", INSTALLSTATE_UNKNOWN},
      {L"{AC76BA86-1033-FFFF-7760-000000000006}", L"Core", INSTALLSTATE_UNKNOWN},
      {L"{AC76BA86}", L"Core", INSTALLSTATE_INVALIDARG},
      {kViewer, L"", INSTALLSTATE_INVALIDARG},
  };
  for (const auto& c : cases) EXPECT_EQ(MsiQueryFeatureStateW(c.product, c.feature), c.state) << c.feature;
}

TEST_F(Msi, EnumeratesRegisteredRelatedProducts) {
  std::vector<std::wstring> related;
  wchar_t code[39];
  for (DWORD i = 0; MsiEnumRelatedProductsW(kDemoUpgradeCode, 0, i, code) == ERROR_SUCCESS; ++i)
    related.emplace_back(code);
  // The result follows the order of the values in the fixture, editor before viewer, not the order
  // of their names. The unregistered code between them is skipped without using up an index;
  // otherwise the loop would stop after the editor.
  EXPECT_EQ(related, (std::vector<std::wstring>{kEditor, kViewer}));
  // A well-formed code that is no upgrade code has an empty list, while a nonzero reserved
  // argument or a malformed code is an invalid parameter.
  EXPECT_EQ(MsiEnumRelatedProductsW(kViewer, 0, 0, code), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(MsiEnumRelatedProductsW(kDemoUpgradeCode, 1, 0, code),
            static_cast<UINT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MsiEnumRelatedProductsW(L"{bad}", 0, 0, code), static_cast<UINT>(ERROR_INVALID_PARAMETER));
}

// Components of the viewer: one shared with the editor, one only registered;
// a subkey that is no packed code is not a component.
constexpr char kComponents[] = R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\UserData\S-1-5-18\Components\0123456789ABCDEF0123456789ABCDEF]
"70E1C3A52C8855E41A6BD0C3F1E0A211"="C:\\Program Files\\Demo Viewer\\viewer.exe"
"87654321DCBA10FE32547698BADCFE10"="C:\\Program Files\\Demo Viewer\\viewer.exe"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\UserData\S-1-5-18\Components\not-a-code]

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\UserData\S-1-5-18\Components\FEDCBA9876543210FEDCBA9876543210]
"70E1C3A52C8855E41A6BD0C3F1E0A211"=""
)";

// Unpacked from the component key 0123456789ABCDEF0123456789ABCDEF: 01234567 reversed starts the
// code as 76543210.
constexpr wchar_t kShared[] = L"{76543210-BA98-FEDC-1032-547698BADCFE}";
constexpr wchar_t kRegisteredOnly[] = L"{89ABCDEF-4567-0123-EFCD-AB8967452301}";

TEST_F(Msi, EnumeratesComponentsAndTheirStatePerProduct) {
  // Adds to the products that SetUp imported; the component rows name both of them.
  winsim::regfile::Import(kComponents, KEY_WOW64_64KEY);
  std::vector<std::wstring> components;
  wchar_t code[39];
  for (DWORD i = 0; MsiEnumComponentsW(i, code) == ERROR_SUCCESS; ++i) components.emplace_back(code);
  // The key that is no packed code lies between these two, so it must not take an index or end the
  // enumeration.
  EXPECT_EQ(components, (std::vector<std::wstring>{kShared, kRegisteredOnly}));

  struct Case {
    const wchar_t* product;
    const wchar_t* sid;
    MSIINSTALLCONTEXT context;
    const wchar_t* component;
    UINT result;
    INSTALLSTATE state;
  };
  const wchar_t* kOtherProduct = L"{00000000-0000-0000-0000-000000000001}";
  // A component key has one value per product that uses it: a path gives local, an empty value
  // absent, and no value an unknown component for that product. The unregistered product is
  // reported as such even though the component exists. A machine-context query takes no SID, and
  // codes must be braced, so the packed spelling is refused.
  const Case cases[] = {
      {kViewer, nullptr, MSIINSTALLCONTEXT_MACHINE, kShared, ERROR_SUCCESS, INSTALLSTATE_LOCAL},
      {kEditor, nullptr, MSIINSTALLCONTEXT_MACHINE, kShared, ERROR_SUCCESS, INSTALLSTATE_LOCAL},
      {kViewer, nullptr, MSIINSTALLCONTEXT_MACHINE, kRegisteredOnly, ERROR_SUCCESS, INSTALLSTATE_ABSENT},
      {kEditor, nullptr, MSIINSTALLCONTEXT_MACHINE, kRegisteredOnly, ERROR_UNKNOWN_COMPONENT,
       INSTALLSTATE_UNKNOWN},
      {kViewer, nullptr, MSIINSTALLCONTEXT_MACHINE, kOtherProduct, ERROR_UNKNOWN_COMPONENT,
       INSTALLSTATE_UNKNOWN},
      {kOtherProduct, nullptr, MSIINSTALLCONTEXT_MACHINE, kShared, ERROR_UNKNOWN_PRODUCT,
       INSTALLSTATE_UNKNOWN},
      {kViewer, L"S-1-5-18", MSIINSTALLCONTEXT_MACHINE, kShared, ERROR_INVALID_PARAMETER,
       INSTALLSTATE_UNKNOWN},
      {kViewer, nullptr, MSIINSTALLCONTEXT_USERUNMANAGED, kShared, ERROR_INVALID_PARAMETER,
       INSTALLSTATE_UNKNOWN},
      {L"70E1C3A52C8855E41A6BD0C3F1E0A211", nullptr, MSIINSTALLCONTEXT_MACHINE, kShared,
       ERROR_INVALID_PARAMETER, INSTALLSTATE_UNKNOWN},
  };
  for (const Case& c : cases) {
    // Reset for each case, so that a state from the previous query cannot pass for this one's;
    // failed queries are expected to end with this same value.
    INSTALLSTATE state = INSTALLSTATE_UNKNOWN;
    EXPECT_EQ(MsiQueryComponentStateW(c.product, c.sid, c.context, c.component, &state), c.result)
        << c.product << " " << c.component;
    EXPECT_EQ(state, c.state) << c.product << " " << c.component;
  }
}

}  // namespace
