/*
 * Checks OsVersion against simulated machines described by JSON settings. One table of machines
 * covers the codes 0 to 12 with their names and full texts; the other tests switch off single
 * system functions and expect the fallback answers. The version is read when an object is built,
 * so a test must change the version settings first and construct afterwards. IsWow64 is asked anew
 * on each call and can change during an object's life.
 */
#include <string>

#include <winsim/testing/machine_test.h>

#include "os/OsVersion.h"

namespace {

using OsVersionTest = winsim::testing::MachineTest;

// One simulated machine and the answers OsVersion must give for it.
struct VersionCase {
  const char* os;  // machine.json "/os"
  const char* architecture;
  unsigned code;
  const wchar_t* name;
  const wchar_t* fullName;
};

TEST_F(OsVersionTest, CodesAndNamesOfWindowsReleases) {
  // Builds 22000, 17763 and 20348 are the first of their releases, so a comparison off by one
  // would give the older name. Versions 10.1 and 11.0 lie above both tables, 6.4 falls between two
  // keys and 5.0 lies below the first. The last case has the numbers of Windows 10 but another
  // platform id: its code stays 0 while its text still shows V10.0. Product types 2 and 3 must
  // both reach the server names.
  const VersionCase cases[] = {
      {R"({"major":5,"minor":1,"build":2600,"csdVersion":"Service Pack 3"})", "x86", 1,
       L"Windows XP Professional", L"Microsoft Windows XP Professional Service Pack 3 V5.1 (build 2600)"},
      {R"({"major":5,"minor":1,"build":2600,"suiteMask":768})", "x86", 1, L"Windows XP Home Edition",
       L"Microsoft Windows XP Home Edition V5.1 (build 2600)"},
      {R"({"major":6,"minor":0,"build":6002,"servicePackMajor":2})", "x64", 2, L"Windows Vista",
       L"Microsoft Windows Vista Service Pack 2 V6.0 (build 6002), 64-bit"},
      {R"({"major":6,"minor":0,"build":6002,"productType":3})", "x64", 3, L"Windows Server 2008",
       L"Microsoft Windows Server 2008 V6.0 (build 6002), 64-bit"},
      {R"({"major":6,"minor":1,"build":7601,"productType":2})", "x64", 4, L"Windows Server 2008 R2",
       L"Microsoft Windows Server 2008 R2 V6.1 (build 7601), 64-bit"},
      {R"({"major":6,"minor":1,"build":7601,"servicePackMajor":1})", "x86", 5, L"Windows 7",
       L"Microsoft Windows 7 Service Pack 1 V6.1 (build 7601), 32-bit"},
      {R"({"major":6,"minor":2,"build":9200})", "x64", 6, L"Windows 8",
       L"Microsoft Windows 8 V6.2 (build 9200), 64-bit"},
      {R"({"major":6,"minor":2,"build":9200,"productType":3})", "x64", 7, L"Windows 2012",
       L"Microsoft Windows 2012 V6.2 (build 9200), 64-bit"},
      {R"({"major":6,"minor":3,"build":9600,"productType":3})", "x64", 8, L"Windows Server 2012 R2",
       L"Microsoft Windows Server 2012 R2 V6.3 (build 9600), 64-bit"},
      {R"({"major":6,"minor":3,"build":9600})", "x64", 9, L"Windows 8.1",
       L"Microsoft Windows 8.1 V6.3 (build 9600), 64-bit"},
      {R"({"major":10,"minor":0,"build":19045})", "x64", 10, L"Windows 10",
       L"Microsoft Windows 10 V10.0 (build 19045), 64-bit"},
      {R"({"major":10,"minor":0,"build":22000})", "x64", 10, L"Windows 11",
       L"Microsoft Windows 11 V10.0 (build 22000), 64-bit"},
      {R"({"major":10,"minor":0,"build":14393,"productType":3})", "x64", 11, L"Windows Server 2016",
       L"Microsoft Windows Server 2016 V10.0 (build 14393), 64-bit"},
      {R"({"major":10,"minor":0,"build":17763,"productType":3})", "x64", 11, L"Windows Server 2019",
       L"Microsoft Windows Server 2019 V10.0 (build 17763), 64-bit"},
      {R"({"major":10,"minor":0,"build":20348,"productType":2})", "x64", 11, L"Windows Server 2022",
       L"Microsoft Windows Server 2022 V10.0 (build 20348), 64-bit"},
      {R"({"major":10,"minor":1,"build":30000})", "x64", 12, L"OSWinNext",
       L"Microsoft OSWinNext V10.1 (build 30000), 64-bit"},
      {R"({"major":11,"minor":0,"build":30000,"productType":3})", "x64", 12, L"OSWinNext",
       L"Microsoft OSWinNext V11.0 (build 30000), 64-bit"},
      {R"({"major":6,"minor":4,"build":9800})", "x64", 0, L"Unknown OS",
       L"Microsoft Unknown OS V6.4 (build 9800), 64-bit"},
      {R"({"major":5,"minor":0,"build":2195})", "x86", 0, L"Unknown OS",
       L"Microsoft Unknown OS V5.0 (build 2195)"},
      {R"({"major":10,"minor":0,"build":19045,"platformId":1})", "x64", 0, L"Unknown OS",
       L"Microsoft Unknown OS V10.0 (build 19045), 64-bit"},
  };
  for (const auto& c : cases) {
    SetSetting("/os", c.os);
    // The setting takes JSON, so the quotes belong to the value.
    SetSetting("/architecture", std::string("\"") + c.architecture + "\"");
    // A new object for each machine is essential: Instance() would keep the version of the first
    // one.
    const OsVersion version;
    EXPECT_EQ(version.GetVersion(), c.code) << c.os;
    EXPECT_EQ(version.GetName(), c.name) << c.os;
    EXPECT_EQ(version.GetFullName(), c.fullName) << c.os;
    // The simulated process counts as 32-bit, so x64 means true and x86 means false.
    EXPECT_EQ(version.IsWow64(), std::string(c.architecture) == "x64") << c.os;
  }
}

TEST_F(OsVersionTest, MissingOrFailingVersionCallGivesUnknown) {
  for (const char* failure : {"/failures/GetProcAddress", "/failures/RtlGetVersion"}) {
    // The two settings take different values: GetProcAddress a list of the functions it must not
    // find, RtlGetVersion a plain true.
    SetSetting(failure, std::string(failure).find("GetProcAddress") != std::string::npos
                            ? R"(["RtlGetVersion"])"
                            : "true");
    const OsVersion version;
    EXPECT_EQ(version.GetVersion(), 0u) << failure;
    EXPECT_EQ(version.GetName(), L"Unknown OS") << failure;
    EXPECT_EQ(version.GetVersionString(), L"V0.0 (build 0)") << failure;
    // The zeroed major version is not above 5, so no 32-bit or 64-bit suffix follows.
    EXPECT_EQ(version.GetFullName(), L"Microsoft Unknown OS V0.0 (build 0)") << failure;
    // Switches this failure off again, so that the second round tests RtlGetVersion alone.
    SetSetting(failure, "false");
  }
}

TEST_F(OsVersionTest, IsWow64IsFalseWhenItCannotBeAsked) {
  const OsVersion version;
  // Shows that the default machine is 64-bit, so the false answers below come from the failures.
  EXPECT_TRUE(version.IsWow64());
  SetSetting("/failures/IsWow64Process", "true");
  // The same object now answers differently, which shows that the result is not stored.
  EXPECT_FALSE(version.IsWow64());
  // Without this reset the last check could pass because of the first failure instead of the
  // missing function.
  SetSetting("/failures/IsWow64Process", "false");
  SetSetting("/failures/GetProcAddress", R"(["IsWow64Process"])");
  EXPECT_FALSE(version.IsWow64());
}

TEST_F(OsVersionTest, InstanceIsOneObject) {
  // Compares addresses, as two separate objects could hold equal versions.
  EXPECT_EQ(&OsVersion::Instance(), &OsVersion::Instance());
}

}  // namespace
