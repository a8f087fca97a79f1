/*
 * Checks the text, length and last-error code that FormatMessage gives for system messages, in its
 * wide and narrow forms. Most checks go through one helper that lets the call allocate the buffer,
 * copies the text out and frees it; the others pass their own buffer to test size limits and
 * inserts. The last test changes a machine setting and expects a group of messages to vanish.
 */
#include <winsim/errortext.h>
#include <winsim/memory.h>
#include <winsim/testing/machine_test.h>

#include <string>

namespace {

constexpr DWORD kSystemFlags =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

class FormatMessageTest : public winsim::testing::MachineTest {
 protected:
  // The allocated text, or the last error in `error` when the call fails.
  std::wstring Wide(DWORD code, DWORD language, DWORD& error) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
    // hence the cast. The caller owns the result and must release it with LocalFree, so the text
    // is copied first.
    LPWSTR buffer = nullptr;
    SetLastError(0);
    const DWORD n =
        FormatMessageW(kSystemFlags, nullptr, code, language, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    error = GetLastError();
    if (n == 0) return {};
    std::wstring text(buffer, n);
    LocalFree(buffer);
    return text;
  }
};

TEST_F(FormatMessageTest, SystemTextsEndWithCrLf) {
  struct Case {
    DWORD code;
    const wchar_t* text;
  };
  const Case cases[] = {
      {2, L"The system cannot find the file specified.\r\n"},
      {5, L"Access is denied.\r\n"},
      {1612,
       L"The installation source for this product is not available.  Verify that the source exists and that "
       L"you can access it.\r\n"},
      {static_cast<DWORD>(E_FAIL), L"Unspecified error\r\n"},
      {static_cast<DWORD>(E_ACCESSDENIED), L"Access is denied.\r\n"},
      {static_cast<DWORD>(TRUST_E_NOSIGNATURE), L"No signature was present in the subject.\r\n"},
  };
  for (const auto& c : cases) {
    // Language 0 leaves the choice to the system and 1033 is US English; both must give the same
    // text.
    for (DWORD language : {0u, 1033u}) {
      DWORD error = 0;
      EXPECT_EQ(Wide(c.code, language, error), c.text) << c.code << " language " << language;
    }
  }
}

TEST_F(FormatMessageTest, FailuresSetTheWindowsCodes) {
  DWORD error = 0;
  EXPECT_EQ(Wide(4294967295u, 1033, error), L"");
  EXPECT_EQ(error, ERROR_MR_MID_NOT_FOUND);
  // Code 2 has a message, but not in language 1049 (Russian), so the error differs from that of an
  // unknown code.
  EXPECT_EQ(Wide(2, 1049, error), L"");
  EXPECT_EQ(error, ERROR_RESOURCE_LANG_NOT_FOUND);

  wchar_t small[8];
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 2, 0, small,
                           8, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, L"x", 2, 0, small, 8, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FormatMessageTest, CallersBufferAndNarrowForm) {
  wchar_t wide[64];
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 5, 1033,
                                 wide, 64, nullptr);
  EXPECT_EQ(std::wstring(wide), L"Access is denied.\r\n");
  // 17 characters plus CR LF; the count leaves out the terminator.
  EXPECT_EQ(n, 19u);

  LPSTR narrow = nullptr;
  const DWORD m =
      FormatMessageA(kSystemFlags, nullptr, 3010, 1033, reinterpret_cast<LPSTR>(&narrow), 0, nullptr);
  // Stops the test here on failure, before a string is built from a null pointer.
  ASSERT_GT(m, 0u);
  EXPECT_EQ(std::string(narrow, m),
            "The requested operation is successful.  Changes will not be effective until the system is "
            "rebooted.\r\n");
  LocalFree(narrow);
}

TEST_F(FormatMessageTest, InsertsAreKeptOrRefused) {
  DWORD error = 0;
  EXPECT_EQ(Wide(193, 0, error), L"%1 is not a valid Win32 application.\r\n");
  wchar_t buffer[128];
  // Without FORMAT_MESSAGE_IGNORE_INSERTS the %1 needs an argument, and none is passed. Code 2 has
  // no insert, so the same flags succeed below.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 193, 0, buffer, 128, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0, buffer, 128, nullptr), 0u);
  EXPECT_EQ(std::wstring(buffer), L"The system cannot find the file specified.\r\n");
}

TEST_F(FormatMessageTest, MachineWithoutWindowsInstallerTexts) {
  SetSetting("/messages/windowsInstallerTexts", "false");
  DWORD error = 0;
  for (DWORD code : {1601u, 1612u, 1641u, 3010u, 3011u}) {
    EXPECT_EQ(Wide(code, 1033, error), L"") << code;
    EXPECT_EQ(error, ERROR_MR_MID_NOT_FOUND);
  }
  // A message outside the switched-off group must still be found.
  EXPECT_EQ(Wide(2, 1033, error), L"The system cannot find the file specified.\r\n");
}

}  // namespace
