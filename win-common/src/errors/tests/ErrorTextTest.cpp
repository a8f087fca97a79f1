/*
 * Checks the lookups that turn Windows error codes into text, on a simulated machine whose
 * settings a test can change. The expectations tell apart the system's raw text with its line end,
 * the same text trimmed, and the answer for a code without text, which is its decimal digits,
 * false or an empty string. A fixed table steps in for some codes the system has no text for.
 */
#include <gtest/gtest.h>

#include <winsim/testing/machine_test.h>

#include "errors/ErrorText.h"

namespace {

using ErrorTextTest = winsim::testing::MachineTest;

TEST_F(ErrorTextTest, FormatWinErrorTextKeepsTheSystemText) {
  // The raw form keeps the trailing line end that the lookups in the next test remove.
  EXPECT_EQ(WinCommon::FormatWinErrorText(5), "Access is denied.\r\n");
  EXPECT_EQ(WinCommon::FormatWinErrorText(0), "0");
  EXPECT_EQ(WinCommon::FormatWinErrorText(4294967295u), "4294967295");
}

TEST_F(ErrorTextTest, SystemTextsAreTrimmed) {
  std::string narrow;
  EXPECT_TRUE(WinCommon::GetSystemErrorMessageA(1612, narrow));
  EXPECT_EQ(
      narrow,
      "The installation source for this product is not available.  Verify that the source exists and that "
      "you can access it.");
  EXPECT_EQ(WinCommon::ErrorCodeToTextW(1612, 1033),
            L"The installation source for this product is not available.  Verify that the source exists and "
            L"that you can access it.");
  EXPECT_EQ(WinCommon::ErrorCodeToText(32),
            "The process cannot access the file because it is being used by another process.");
  EXPECT_EQ(WinCommon::ErrorCodeToTextW(0, 1033), L"0");
}

TEST_F(ErrorTextTest, UnknownCodesFallBackToDecimalOrFalse) {
  EXPECT_EQ(WinCommon::ErrorCodeToText(4294967295u), "4294967295");
  EXPECT_EQ(WinCommon::ErrorCodeToTextW(4294967295u, 1033), L"4294967295");
  // Both outputs start with a marker, so the checks below show that a failed lookup leaves the
  // caller's string as it was.
  std::string narrow = "unchanged";
  std::wstring wide = L"unchanged";
  EXPECT_FALSE(WinCommon::GetSystemErrorMessageA(4294967295u, narrow));
  EXPECT_FALSE(WinCommon::GetSystemErrorMessageW(4294967295u, wide, 1033));
  EXPECT_EQ(narrow, "unchanged");
  EXPECT_EQ(wide, L"unchanged");
  EXPECT_EQ(WinCommon::GetFixedErrorText(4294967295u), "");
}

TEST_F(ErrorTextTest, FixedTableServesCodesTheSystemDoesNotKnow) {
  // Takes the Windows Installer texts away from the system, so 1612 now gives the short fixed
  // sentence instead of the longer one SystemTextsAreTrimmed expects.
  SetSetting("/messages/windowsInstallerTexts", "false");
  struct Case {
    DWORD code;
    const char* text;
  };
  const Case cases[] = {
      {1612, "The installation source for this product is not available."},
      {1620, "The installation package is invalid."},
      {3010, "Changes will not be effective until the system is rebooted."},
  };
  for (const auto& c : cases) {
    std::string narrow;
    std::wstring wide;
    EXPECT_TRUE(WinCommon::GetSystemErrorMessageA(c.code, narrow)) << c.code;
    EXPECT_EQ(narrow, c.text);
    EXPECT_TRUE(WinCommon::GetSystemErrorMessageW(c.code, wide, 1033)) << c.code;
    // Widening char by char is enough because the expected texts are plain ASCII.
    EXPECT_EQ(wide, std::wstring(c.text, c.text + std::char_traits<char>::length(c.text)));
    // FormatWinErrorText does not use the fixed table: it answers "1612" where the two lookups
    // above find a text.
    EXPECT_EQ(WinCommon::FormatWinErrorText(c.code), std::to_string(c.code));
  }
  // A code the system knows keeps the system's text over the fixed one.
  EXPECT_EQ(WinCommon::ErrorCodeToText(2), "The system cannot find the file specified.");
  EXPECT_EQ(WinCommon::GetFixedErrorText(2), "File not found.");
}

TEST_F(ErrorTextTest, OtherLanguagesUseTheFixedTable) {
  std::wstring wide;
  EXPECT_TRUE(WinCommon::GetSystemErrorMessageW(5, wide, 1049));
  EXPECT_EQ(wide, L"Access is denied.");
  // Unlike 5 above, 87 gets no text in language 1049 and falls back to its digits.
  EXPECT_EQ(WinCommon::ErrorCodeToTextW(87, 1049), L"87");
}

}  // namespace
