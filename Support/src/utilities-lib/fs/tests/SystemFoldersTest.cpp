#include <gtest/gtest.h>

#include <filesystem>

#include <winsim/environment.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/module.h>
#include <winsim/testing/machine_test.h>

#include "fs/FSUtilBase.h"

namespace {

class SystemFoldersTest : public winsim::testing::MachineTest {
 protected:
  void SetWindowsCreationTime(unsigned long long fileTime) {
    HANDLE h = CreateFileW(L"C:\\Windows", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const FILETIME time{static_cast<DWORD>(fileTime & 0xFFFFFFFF), static_cast<DWORD>(fileTime >> 32)};
    ASSERT_TRUE(SetFileTime(h, &time, nullptr, nullptr));
    CloseHandle(h);
  }
};

TEST_F(SystemFoldersTest, SpecialFolders) {
  EXPECT_EQ(FSUtilBase::GetSpecialFolderPath(CSIDL_COMMON_APPDATA), L"C:\\ProgramData");
  EXPECT_EQ(FSUtilBase::GetSpecialFolderPath(CSIDL_PROGRAM_FILES), L"C:\\Program Files (x86)");
  EXPECT_EQ(FSUtilBase::GetSpecialFolderPath(CSIDL_APPDATA), L"C:\\Users\\User\\AppData\\Roaming");
  EXPECT_EQ(FSUtilBase::GetSpecialFolderPath(0x7F), L"");
  SetSetting("/failures/SHGetFolderPathW", "[26]");
  EXPECT_EQ(FSUtilBase::GetSpecialFolderPath(CSIDL_APPDATA), L"");
}

TEST_F(SystemFoldersTest, TempDirAndModulePath) {
  const std::wstring temp = FSUtilBase::GetTempDir();
  EXPECT_EQ(temp, L"C:\\Users\\User\\AppData\\Local\\Temp\\");
  EXPECT_TRUE(PathFileExistsW(temp.c_str()));
  wchar_t module[4 * MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, module, 4 * MAX_PATH), 0u);
  EXPECT_EQ(FSUtilBase::GetModulePath(), module);
}

TEST_F(SystemFoldersTest, WindowsFolderCreationTimeAsHexadecimalSeconds) {
  EXPECT_FALSE(FSUtilBase::GetWindowsDirCreationTimeHex().empty());  // the machine's own
  struct Case {
    unsigned long long fileTime;
    const wchar_t* text;
  };
  const Case cases[] = {
      {131974272000000000ULL, L"5C903100"},          // 2019-03-19 00:00 UTC
      {116444736000000000ULL, L"0"},                 // 1970
      {138534624000000000ULL, L"FFFFFFFF83AA7E80"},  // 2040-01-01: past the 32-bit range
  };
  for (const Case& c : cases) {
    SetWindowsCreationTime(c.fileTime);
    EXPECT_EQ(FSUtilBase::GetWindowsDirCreationTimeHex(), c.text);
  }
  // A Windows folder whose attributes cannot be read counts as created at time 0.
  std::filesystem::remove_all(Host(L"C:\\Windows"));
  EXPECT_EQ(FSUtilBase::GetWindowsDirCreationTimeHex(), L"49EF6F00");
}

}  // namespace
