/*
 * Checks that an environment block is built from the token's user profile and not from this
 * process, that a failure to build it becomes an exception with the error code, and that a token
 * that cannot be opened is null. Two helpers split a block into its entries and search them.
 */
#include <boost/exception/get_error_info.hpp>

#include <cwchar>
#include <string>
#include <vector>

#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/testing/machine_test.h>

#include "errors/ErrorText.h"
#include "os/EnvironmentHolder.h"
#include "os/ProcessToken.h"

namespace {

using EnvironmentHolderTest = winsim::testing::MachineTest;

std::vector<std::wstring> Entries(const wchar_t* block) {
  std::vector<std::wstring> entries;
  // Each step skips one string and its terminator, and an empty string ends the block: for
  // A=1\0B=2\0\0, p visits offsets 0 and 4 and stops at 8.
  for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) entries.emplace_back(p);
  return entries;
}

bool Contains(const std::vector<std::wstring>& entries, const std::wstring& entry) {
  for (const auto& e : entries)
    if (e == entry) return true;
  return false;
}

TEST_F(EnvironmentHolderTest, BlockOfTheProcessUserIsBuiltFreshFromTheProfile) {
  // Changes APPDATA in this process only; the profile's value expected below shows that it is not
  // inherited.
  ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", L"D:\\Changed"));
  const HANDLE token = WinCommon::OpenCurrentProcessToken();
  ASSERT_NE(token, nullptr);
  {
    const WinCommon::EnvironmentHolder holder(token);
    // The token is needed only while the block is built, so it can be closed before the block is
    // read.
    WinCommon::CloseTokenHandle(token);
    const auto entries = Entries(holder.Get());
    EXPECT_TRUE(Contains(entries, L"APPDATA=C:\\Users\\User\\AppData\\Roaming"));
    EXPECT_TRUE(Contains(entries, L"LOCALAPPDATA=C:\\Users\\User\\AppData\\Local"));
  }
  const WinCommon::EnvironmentHolder system(nullptr);
  EXPECT_TRUE(Contains(Entries(system.Get()), L"USERNAME=SYSTEM"));
}

TEST_F(EnvironmentHolderTest, FailureThrowsWithTheLastError) {
  // 1312 is the number of ERROR_NO_SUCH_LOGON_SESSION, which the handler below expects.
  SetSetting("/failures/CreateEnvironmentBlock", "1312");
  const HANDLE token = WinCommon::OpenCurrentProcessToken();
  try {
    const WinCommon::EnvironmentHolder holder(token);
    FAIL() << "no exception";
  } catch (const WinCommon::WinException& e) {
    const DWORD* code = boost::get_error_info<WinCommon::win_error>(e);
    // get_error_info answers null when no code is attached, so this check must come before the
    // read.
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(*code, ERROR_NO_SUCH_LOGON_SESSION);
  }
  WinCommon::CloseTokenHandle(token);
}

TEST_F(EnvironmentHolderTest, NoTokenWhenTheProcessTokenCannotBeOpened) {
  SetSetting("/failures/OpenProcessToken", "true");
  EXPECT_EQ(WinCommon::OpenCurrentProcessToken(), nullptr);
  // Closing null must do nothing, so that a caller can pass on the result of a failed open.
  WinCommon::CloseTokenHandle(nullptr);
}

}  // namespace
