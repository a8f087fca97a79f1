// Packing codes, the product's components, and the registration taken out by
// hand without harm to the products that share it.
#include <gtest/gtest.h>

#include <winsim/errors.h>
#include <winsim/msi.h>
#include <winsim/registry.h>
#include <winsim/text.h>

#include "EditionMachine.h"
#include "errors/Exception.h"
#include "registry/Registry.h"
#include "removal/MsiRegistration.h"

namespace RemovalTool {
namespace {

namespace Registry = WinCommon::Registry;

// A good code comes back with its first three groups reversed whole and the remaining digits
// swapped in pairs: 0123ABCD becomes DCBA3210, 4567 becomes 7654, and 0123 in the fourth group
// becomes 1032. Letter case is kept, and the braces and hyphens may be left out.
TEST(PackGuidTest, PacksThirtyTwoDigitsOnly) {
  // The rows that give an empty string are no code at all, 31 digits, a G among the digits, 33
  // digits, and a space where a hyphen belongs. Callers can therefore take an empty result as a
  // refusal.
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"{0123ABCD-4567-89EF-0123-456789ABCDEF}", L"DCBA32107654FE981032547698BADCFE"},
      {L"0123abcd456789ef0123456789abcdef", L"dcba32107654fe981032547698badcfe"},
      {L"", L""},
      {L"{0123ABCD-4567-89EF-0123-456789ABCDE}", L""},
      {L"{0123ABCD-4567-89EF-0123-456789ABCDEG}", L""},
      {L"{0123ABCD-4567-89EF-0123-456789ABCDEF0}", L""},
      {L"{0123ABCD 4567-89EF-0123-456789ABCDEF}", L""},
  };
  for (const auto& [guid, packed] : cases) EXPECT_EQ(PackGuid(guid), packed) << guid;
}

// P is removed; R is another registered product; G is gone from the
// installer but still named as a client.
constexpr wchar_t P[] = L"AAAAAAAA000000000000000000000001";
constexpr wchar_t R[] = L"BBBBBBBB000000000000000000000002";
constexpr wchar_t G[] = L"CCCCCCCC000000000000000000000003";
// The upgrade code both trees below are keyed by. Under the classes it lists P and R, under the
// installer's own key P and G, so one key must outlive P and the other must not.
constexpr wchar_t U[] = L"DDDDDDDD000000000000000000000004";
constexpr wchar_t Q1[] = L"EEEEEEEE000000000000000000000005";  // shared with R
constexpr wchar_t Q2[] = L"FFFFFFFF000000000000000000000006";  // under a user's SID
constexpr wchar_t Q3[] = L"ABCDEF01000000000000000000000007";  // P's value already gone
constexpr wchar_t Q4[] = L"ABCDEF01000000000000000000000008";  // P's alone, clients as subkeys

const std::wstring kClasses = L"SOFTWARE\\Classes\\Installer\\";
// The constants below are built from this one, so it has to be defined before them. Each ends in a
// backslash so that a key name can follow directly.
const std::wstring kInstaller = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\";
// S-1-5-18 is the SID of the local system account, under which Windows Installer files the data of
// machine-wide installations; data of per-user ones lies under the user's SID.
const std::wstring kMachineData = kInstaller + L"UserData\\S-1-5-18\\";
const std::wstring kUserData = kInstaller + L"UserData\\S-1-5-21-7\\";

class MsiRegistrationTest : public testing::EditionMachine {
 protected:
  // Writes the registration as one .reg text into the 64-bit view, the view Has reads. R gets a
  // Products key, which makes it a registered product; G gets none and appears just as a client.
  void SetUp() override {
    EditionMachine::SetUp();
    const std::wstring m = L"[HKEY_LOCAL_MACHINE\\";
    // A client value has the packed product code as its name and the component's path as its data.
    // The backslash is escaped twice, once for C++ and once for the .reg format, so C:\a.dll is
    // stored.
    const std::wstring p = std::wstring(L"\"") + P + L"\"=\"C:\\\\a.dll\"\r\n";
    const std::wstring r = std::wstring(L"\"") + R + L"\"=\"C:\\\\a.dll\"\r\n";
    const std::wstring g = std::wstring(L"\"") + G + L"\"=\"\"\r\n";
    ImportReg(m + kClasses + L"Products\\" + P + L"]\r\n\r\n" + m + kClasses + L"Features\\" + P +
                  L"]\r\n\"Complete\"=\"\"\r\n\r\n" + m + kClasses + L"Products\\" + R + L"]\r\n\r\n" + m +
                  kClasses + L"UpgradeCodes\\" + U + L"]\r\n" + p + r + L"\r\n" + m + kInstaller +
                  L"UpgradeCodes\\" + U + L"]\r\n" + p + g + L"\r\n" + m + kMachineData + L"Products\\" + P +
                  L"\\InstallProperties]\r\n\r\n" + m + kUserData + L"Products\\" + P + L"]\r\n\r\n" + m +
                  kMachineData + L"Components\\" + Q1 + L"]\r\n" + p + r + g + L"\r\n" + m + kUserData +
                  L"Components\\" + Q2 + L"]\r\n" + p + L"\r\n" + m + kMachineData + L"Components\\" + Q3 +
                  L"]\r\n" + r + L"\r\n" + m + kMachineData + L"Components\\" + Q4 + L"\\" + P +
                  L"]\r\n\r\n" + m + kMachineData + L"Components\\" + Q4 + L"\\" + G + L"]\r\n\r\n",
              KEY_WOW64_64KEY);
  }

  // Without a value name the key alone is checked; with one, both the key and the value must
  // exist.
  static bool Has(const std::wstring& key, const wchar_t* value = nullptr) {
    if (!Registry::KeyExistsEx(HKEY_LOCAL_MACHINE, key, Registry::Key64)) return false;
    return !value || Registry::ValueExistEx(HKEY_LOCAL_MACHINE, key, value, Registry::Key64);
  }
};

TEST_F(MsiRegistrationTest, ProductLosesItsRegistrationAndNeighboursKeepTheirs) {
  EXPECT_EQ(RemoveMsiRegistration(P, U, {Q1, Q2, Q3, Q4}), 0u);
  // The installer's own UpgradeCodes key goes although G is still named in it, because G is not
  // registered and P was the last real client. Q4 goes for the same reason, with its clients held
  // as subkeys. Q3 stays for R.
  const std::pair<std::wstring, bool> keys[] = {
      {kClasses + L"Products\\" + P, false},        {kClasses + L"Features\\" + P, false},
      {kClasses + L"Products\\" + R, true},         {kInstaller + L"UpgradeCodes\\" + U, false},
      {kMachineData + L"Products\\" + P, false},    {kUserData + L"Products\\" + P, false},
      {kUserData + L"Components\\" + Q2, false},    {kMachineData + L"Components\\" + Q3, true},
      {kMachineData + L"Components\\" + Q4, false},
  };
  for (const auto& [key, present] : keys) EXPECT_EQ(Has(key), present) << key;
  EXPECT_TRUE(Has(kClasses + L"UpgradeCodes\\" + U, R));
  EXPECT_FALSE(Has(kClasses + L"UpgradeCodes\\" + U, P));
  EXPECT_TRUE(Has(kMachineData + L"Components\\" + Q1, R))
      << "the shared component stays with its other product";
  EXPECT_FALSE(Has(kMachineData + L"Components\\" + Q1, P));
  EXPECT_FALSE(Has(kMachineData + L"Components\\" + Q1, G)) << "a client that is no longer registered goes";
  // P had no value here to begin with; its absence is no error and leaves R's value alone.
  EXPECT_TRUE(Has(kMachineData + L"Components\\" + Q3, R));
}

// An empty component list still takes out the product keys, for the machine and for the user's SID
// alike. No component is looked up on the product's behalf, so the caller must name those to
// clear.
TEST_F(MsiRegistrationTest, ProductKeysGoOncePerCallEvenWithoutComponents) {
  EXPECT_EQ(RemoveMsiRegistration(P, U, {}), 0u);
  EXPECT_FALSE(Has(kMachineData + L"Products\\" + P));
  EXPECT_FALSE(Has(kUserData + L"Products\\" + P));
  EXPECT_TRUE(Has(kMachineData + L"Components\\" + Q1, P)) << "components only when named";
}

TEST_F(MsiRegistrationTest, MachineClassesGoBeforeTheMergedClasses) {
  // The user's copy of the product's features, which HKEY_CLASSES_ROOT shows first, cannot be deleted.
  const std::wstring userFeatures = L"Software\\Classes\\Installer\\Features\\" + std::wstring(P);
  // HKEY_CLASSES_ROOT merges the user's classes over the machine's, so a deletion through it meets
  // this copy first.
  Registry::SaveString(HKEY_CURRENT_USER, userFeatures, L"Complete", L"");
  // The denial names the key by its path under HKEY_USERS, which is where HKEY_CURRENT_USER leads.
  // Backslashes are doubled in the raw string because the setting is JSON.
  SetSetting("/failures/registry", R"({"denyWrite": ["HKU\\)" + winsim::ToUtf8(machine().UserSid()) +
                                       R"(\\Software\\Classes\\Installer\\Features\\)" + winsim::ToUtf8(P) +
                                       R"("]})");
  // A refused deletion arrives as an exception, unlike a malformed code, which is reported in the
  // return value. The checks after it show how far the call had come.
  EXPECT_THROW(RemoveMsiRegistration(P, U, {Q1}), WinCommon::WinException);
  EXPECT_FALSE(Has(kClasses + L"Features\\" + P));
  EXPECT_FALSE(Has(kClasses + L"Products\\" + P)) << "the machine's product key goes before the merged view";
  EXPECT_FALSE(Has(kClasses + L"UpgradeCodes\\" + U, P));
  EXPECT_TRUE(Has(kMachineData + L"Products\\" + P)) << "nothing after the failure";
}

TEST_F(MsiRegistrationTest, MalformedCodesDeleteNothing) {
  // An empty code, one a digit short, one with an X, and one in braces instead of packed. The
  // empty one matters most: appended to a key path it would name the parent key of every product.
  const std::wstring bad[] = {L"", L"AAAAAAAA00000000000000000000001", L"AAAAAAAA00000000000000000000000X",
                              L"{AAAAAAAA-0000-0000-0000-000000000001}"};
  for (const std::wstring& code : bad) {
    EXPECT_EQ(RemoveMsiRegistration(code, U, {Q1}), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << code;
    EXPECT_EQ(RemoveMsiRegistration(P, code, {Q1}), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << code;
    // The bad code follows a good one, so the whole list has to be checked before the first
    // deletion; otherwise P would already be gone from Q1 below.
    EXPECT_EQ(RemoveMsiRegistration(P, U, {Q1, code}), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << code;
  }
  EXPECT_TRUE(Has(kClasses + L"Products\\" + P));
  EXPECT_TRUE(Has(kClasses + L"UpgradeCodes\\" + U, P));
  EXPECT_TRUE(Has(kMachineData + L"Components\\" + Q1, P));
}

TEST_F(MsiRegistrationTest, ComponentsOfTheProductAreTheMachineWideOnesListingIt) {
  // Windows Installer keys its codes packed; the component codes come back packed.
  EXPECT_EQ(GetProductComponentCodes(winsim::msi::UnpackGuid(P)), std::vector<std::wstring>{Q1});
  // The order is part of the expectation: Q3 begins with A and Q1 with E, so they come in the
  // order of their packed codes.
  EXPECT_EQ(GetProductComponentCodes(winsim::msi::UnpackGuid(R)), (std::vector<std::wstring>{Q3, Q1}));
  EXPECT_TRUE(GetProductComponentCodes(L"{00000000-0000-0000-0000-000000000009}").empty());
}

TEST_F(MsiRegistrationTest, ComponentListEndsWhenEveryIndexFails) {
  // The failure holds for each index, so a loop that skipped a failing index and tried the next
  // would not end. R has two components in the test above, so the empty list comes from the
  // failure.
  SetSetting("/failures/MsiEnumComponentsW", "true");
  EXPECT_TRUE(GetProductComponentCodes(winsim::msi::UnpackGuid(R)).empty());
}

}  // namespace
}  // namespace RemovalTool
