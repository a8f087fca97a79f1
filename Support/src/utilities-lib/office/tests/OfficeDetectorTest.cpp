#include <gtest/gtest.h>

#include <string>

#include <winsim/reg_file.h>
#include <winsim/testing/machine_test.h>

#include "office/OfficeDetector.h"

namespace {

// Windows Installer Office products: a 32-bit Professional Plus 2016 with
// Word installed and Excel absent, an Office 2003 Professional with Excel run
// from source and a 64-bit Excel 2013. Click-to-run: Excel 2016 (64-bit view),
// Publisher 2016 (32-bit view), Publisher 2013, and an Outlook 2016 whose
// program is gone.
constexpr char kOffice[] = R"REG(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\Installer\Products\00006109110000000000000000F01FEC]
"ProductName"="Microsoft Office Professional Plus 2016"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\UserData\S-1-5-18\Products\00006109110000000000000000F01FEC\Features]
"WORDFiles"="kR^Pl?-Nd(5b!!!!!!!!"
"EXCELFiles"=hex(1):02,00,00,00

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\Installer\Products\9040111900063D11C8EF10054038389C]
"ProductName"="Microsoft Office Professional Edition 2003"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\UserData\S-1-5-18\Products\9040111900063D11C8EF10054038389C\Features]
"EXCELFiles"="?0Bq@hP%k]Gm8Fr*XoWy"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\Installer\Products\00005109610000000100000000F01FEC]
"ProductName"="Microsoft Excel 2013 (64-bit)"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\UserData\S-1-5-18\Products\00005109610000000100000000F01FEC\Features]
"EXCELFiles"="nT2W+r]s-v6!xOD0Ycb!"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Office\16.0\ClickToRunStore\Applications]
"Excel"="C:\\Program Files\\Microsoft Office\\root\\Office16\\EXCEL.EXE"

[HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Microsoft\Office\16.0\ClickToRunStore\Applications]
"Publisher"="C:\\Program Files (x86)\\Microsoft Office\\root\\Office16\\MSPUB.EXE"
"Outlook"="C:\\Program Files (x86)\\Microsoft Office\\root\\Office16\\OUTLOOK.EXE"

[HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Microsoft\Office\15.0\ClickToRunStore\Applications]
"Publisher"="C:\\Program Files (x86)\\Microsoft Office\\root\\Office15\\MSPUB.EXE"
)REG";

class OfficeDetectorTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    winsim::regfile::Import(kOffice, KEY_WOW64_64KEY);
    WriteFile(L"C:\\Program Files\\Microsoft Office\\root\\Office16\\EXCEL.EXE", "MZ");
    WriteFile(L"C:\\Program Files (x86)\\Microsoft Office\\root\\Office16\\MSPUB.EXE", "MZ");
    WriteFile(L"C:\\Program Files (x86)\\Microsoft Office\\root\\Office15\\MSPUB.EXE", "MZ");
  }
};

TEST_F(OfficeDetectorTest, FindsApplicationsByVersionAndBitness) {
  const struct {
    int application, versionKind, bitness;
    bool installed;
  } cases[] = {
      {1, 4, 0, true},   // Word of the 2016 edition, 32-bit
      {1, 4, 1, false},  // the matching product decides the bitness
      {1, 4, 2, false},  // no such bitness
      {2, 4, 1, true},   // Excel absent from the edition: click-to-run, 64-bit view
      {2, 4, 0, false},  // not in the default view
      {2, 0, 0, true},   // Office 2003, run from source
      {2, 0, 1, false},  // Office 2003 is 32-bit only
      {2, 3, 1, true},   // stand-alone 64-bit Excel 2013
      {2, 3, 0, false}, {1, 3, 0, false},
      {4, 3, 0, false},                    // Publisher 2013 is not looked for in click-to-run
      {4, 4, 0, true},                     // Publisher 2016, click-to-run, default view
      {4, 4, 1, false}, {0, 4, 0, false},  // the registered program no longer exists
      {1, 1, 0, false}, {7, 4, 0, false},
      {1, 5, 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OfficeDetector::IsInstalled(c.application, c.versionKind, c.bitness), c.installed)
        << c.application << " " << c.versionKind << " " << c.bitness;
}

TEST_F(OfficeDetectorTest, NothingInstalledOnACleanMachine) {
  winsim::regfile::Import(
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Installer]\r\n\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Office]\r\n\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Office]\r\n",
      KEY_WOW64_64KEY);
  for (int application = 0; application <= 4; ++application)
    for (int kind = 0; kind <= 4; ++kind)
      for (int bitness = 0; bitness <= 1; ++bitness)
        EXPECT_FALSE(OfficeDetector::IsInstalled(application, kind, bitness))
            << application << kind << bitness;
}

}  // namespace
