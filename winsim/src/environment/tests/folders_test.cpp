#include <winsim/com.h>
#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/testing/machine_test.h>

#include <cwchar>
#include <filesystem>
#include <string>

namespace {

using FoldersTest = winsim::testing::MachineTest;

std::wstring Folder(int csidl) {
  wchar_t path[MAX_PATH];
  const HRESULT hr = SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
  return hr == S_OK ? std::wstring(path) : L"<hr " + std::to_wstring(hr) + L">";
}

TEST_F(FoldersTest, SpecialFoldersOfThe32BitProcessOn64BitWindows) {
  const std::pair<int, const wchar_t*> cases[] = {
      {CSIDL_DESKTOP, L"C:\\Users\\User\\Desktop"},
      {CSIDL_DESKTOPDIRECTORY, L"C:\\Users\\User\\Desktop"},
      {CSIDL_PROGRAMS, L"C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"},
      {CSIDL_PERSONAL, L"C:\\Users\\User\\Documents"},
      {CSIDL_STARTUP,
       L"C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
      {CSIDL_STARTMENU, L"C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu"},
      {CSIDL_COMMON_STARTMENU, L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu"},
      {CSIDL_COMMON_PROGRAMS, L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
      {CSIDL_COMMON_DESKTOPDIRECTORY, L"C:\\Users\\Public\\Desktop"},
      {CSIDL_APPDATA, L"C:\\Users\\User\\AppData\\Roaming"},
      {CSIDL_LOCAL_APPDATA, L"C:\\Users\\User\\AppData\\Local"},
      {CSIDL_COMMON_APPDATA, L"C:\\ProgramData"},
      {CSIDL_WINDOWS, L"C:\\Windows"},
      {CSIDL_SYSTEM, L"C:\\Windows\\System32"},
      {CSIDL_SYSTEMX86, L"C:\\Windows\\SysWOW64"},
      {CSIDL_PROGRAM_FILES, L"C:\\Program Files (x86)"},
      {CSIDL_PROGRAM_FILESX86, L"C:\\Program Files (x86)"},
      {CSIDL_PROGRAM_FILES_COMMON, L"C:\\Program Files (x86)\\Common Files"},
      {CSIDL_PROFILE, L"C:\\Users\\User"},
      {CSIDL_COMMON_DOCUMENTS, L"C:\\Users\\Public\\Documents"},
  };
  for (const auto& [csidl, path] : cases) EXPECT_EQ(Folder(csidl), path) << csidl;
  wchar_t path[MAX_PATH] = L"x";
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7F, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);
  EXPECT_STREQ(path, L"");
}

TEST_F(FoldersTest, FoldersFollowTheMachine) {
  SetSetting("/architecture", "\"x86\"");
  SetSetting("/environment", R"({"ProgramData": "D:\\Data"})");
  EXPECT_EQ(Folder(CSIDL_PROGRAM_FILES), L"C:\\Program Files");
  EXPECT_EQ(Folder(CSIDL_PROGRAM_FILESX86), L"C:\\Program Files");
  EXPECT_EQ(Folder(CSIDL_SYSTEMX86), L"C:\\Windows\\System32");
  EXPECT_EQ(Folder(CSIDL_COMMON_APPDATA), L"D:\\Data");
  // The process's own copy of the environment does not move the folders.
  ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", L"E:\\Elsewhere"));
  EXPECT_EQ(Folder(CSIDL_APPDATA), L"C:\\Users\\User\\AppData\\Roaming");
}

TEST_F(FoldersTest, CreateFlagMakesTheFolder) {
  const auto host =
      Host(L"C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup");
  EXPECT_FALSE(std::filesystem::exists(host));
  EXPECT_EQ(Folder(CSIDL_STARTUP | CSIDL_FLAG_CREATE),
            L"C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup");
  EXPECT_TRUE(std::filesystem::is_directory(host));

  wchar_t path[MAX_PATH];
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_COMMON_DOCUMENTS, TRUE));
  EXPECT_TRUE(std::filesystem::is_directory(Host(path)));
}

TEST_F(FoldersTest, AFolderLookupFailsThroughMachineJson) {
  SetSetting("/failures/SHGetFolderPathW", "[26]");
  SetSetting("/failures/SHGetSpecialFolderPathW", "[35]");
  wchar_t path[MAX_PATH] = L"x";
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), E_FAIL);
  EXPECT_STREQ(path, L"");
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path),
            E_FAIL);
  EXPECT_EQ(Folder(CSIDL_LOCAL_APPDATA), L"C:\\Users\\User\\AppData\\Local");

  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_COMMON_APPDATA, FALSE));
  EXPECT_STREQ(path, L"");
  EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_APPDATA, FALSE));
  EXPECT_STREQ(path, L"C:\\Users\\User\\AppData\\Roaming");

  // A folder whose variable the machine removed cannot be found either.
  SetSetting("/environment", R"({"PUBLIC": ""})");
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, path),
            E_FAIL);
}

TEST_F(FoldersTest, KnownFolders) {
  const std::pair<const KNOWNFOLDERID*, const wchar_t*> cases[] = {
      {&FOLDERID_RoamingAppData, L"C:\\Users\\User\\AppData\\Roaming"},
      {&FOLDERID_LocalAppData, L"C:\\Users\\User\\AppData\\Local"},
      {&FOLDERID_ProgramData, L"C:\\ProgramData"},
      {&FOLDERID_ProgramFiles, L"C:\\Program Files (x86)"},
      {&FOLDERID_ProgramFilesX86, L"C:\\Program Files (x86)"},
      {&FOLDERID_CommonPrograms, L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
      {&FOLDERID_PublicDesktop, L"C:\\Users\\Public\\Desktop"},
      {&FOLDERID_SystemX86, L"C:\\Windows\\SysWOW64"},
  };
  for (const auto& [id, expected] : cases) {
    PWSTR path = nullptr;
    ASSERT_EQ(SHGetKnownFolderPath(*id, KF_FLAG_DEFAULT, nullptr, &path), S_OK) << expected;
    EXPECT_STREQ(path, expected);
    CoTaskMemFree(path);
  }
  PWSTR path = reinterpret_cast<PWSTR>(1);
  const KNOWNFOLDERID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(SHGetKnownFolderPath(unknown, 0, nullptr, &path), E_INVALIDARG);
  EXPECT_EQ(path, nullptr);

  SetSetting("/failures/SHGetKnownFolderPath", R"(["{3eb685db-65f9-4cf6-a03a-e3ef65729f3d}"])");
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path), E_FAIL);
  EXPECT_EQ(path, nullptr);
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_Startup, KF_FLAG_CREATE, nullptr, &path), S_OK);
  EXPECT_TRUE(std::filesystem::is_directory(Host(path)));
  CoTaskMemFree(path);
}

TEST_F(FoldersTest, TempPathEndsWithABackslashAndFollowsTheProcess) {
  wchar_t buffer[MAX_PATH + 1];
  const std::wstring expected = L"C:\\Users\\User\\AppData\\Local\\Temp\\";
  EXPECT_EQ(GetTempPathW(0, nullptr), expected.size() + 1);
  EXPECT_EQ(GetTempPathW(static_cast<DWORD>(expected.size()), buffer), expected.size() + 1);
  EXPECT_EQ(GetTempPathW(MAX_PATH + 1, buffer), expected.size());
  EXPECT_EQ(buffer, expected);

  ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", L"D:\\T"));
  GetTempPathW(MAX_PATH + 1, buffer);
  EXPECT_STREQ(buffer, L"D:\\T\\");
  ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", nullptr));
  ASSERT_TRUE(SetEnvironmentVariableW(L"TEMP", nullptr));
  GetTempPathW(MAX_PATH + 1, buffer);
  EXPECT_STREQ(buffer, L"C:\\Users\\User\\");

  SetSetting("/failures/GetTempPathW", "true");
  EXPECT_EQ(GetTempPathW(MAX_PATH + 1, buffer), 0u);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FoldersTest, SystemFolders) {
  wchar_t buffer[MAX_PATH];
  EXPECT_EQ(GetWindowsDirectoryW(buffer, MAX_PATH), 10u);
  EXPECT_STREQ(buffer, L"C:\\Windows");
  EXPECT_EQ(GetWindowsDirectoryW(buffer, 10), 11u);
  EXPECT_EQ(GetSystemWindowsDirectoryW(buffer, MAX_PATH), 10u);
  GetSystemDirectoryW(buffer, MAX_PATH);
  EXPECT_STREQ(buffer, L"C:\\Windows\\System32");
  GetSystemWow64DirectoryW(buffer, MAX_PATH);
  EXPECT_STREQ(buffer, L"C:\\Windows\\SysWOW64");

  SetSetting("/architecture", "\"x86\"");
  EXPECT_EQ(GetSystemWow64DirectoryW(buffer, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
  SetSetting("/failures/GetWindowsDirectoryW", "true");
  EXPECT_EQ(GetWindowsDirectoryW(buffer, MAX_PATH), 0u);
}

}  // namespace
