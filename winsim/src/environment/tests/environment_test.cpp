#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include <stdlib.h>

#include <cwchar>

#include <map>
#include <string>

namespace {

class EnvironmentTest : public winsim::testing::MachineTest {
 protected:
  static std::wstring Get(const wchar_t* name) {
    wchar_t buffer[1024] = {};
    const DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
    return n ? std::wstring(buffer, n) : L"<absent>";
  }
  static std::wstring Expand(const wchar_t* text) {
    wchar_t buffer[1024] = {};
    const DWORD n = ExpandEnvironmentStringsW(text, buffer, 1024);
    EXPECT_GT(n, 0u);
    EXPECT_EQ(std::wcslen(buffer) + 1, n);
    return buffer;
  }
  // NAME -> value of a NAME=value\0...\0\0 block.
  static std::map<std::wstring, std::wstring> Parse(const wchar_t* block) {
    std::map<std::wstring, std::wstring> out;
    for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) {
      const std::wstring entry(p);
      out[entry.substr(0, entry.find(L'='))] = entry.substr(entry.find(L'=') + 1);
    }
    return out;
  }
};

TEST_F(EnvironmentTest, MachineEnvironmentOfThe32BitProcessOn64BitWindows) {
  const std::map<std::wstring, std::wstring> expected = {
      {L"SystemRoot", L"C:\\Windows"},
      {L"windir", L"C:\\Windows"},
      {L"SystemDrive", L"C:"},
      {L"ProgramData", L"C:\\ProgramData"},
      {L"ALLUSERSPROFILE", L"C:\\ProgramData"},
      {L"ProgramFiles", L"C:\\Program Files (x86)"},
      {L"ProgramFiles(x86)", L"C:\\Program Files (x86)"},
      {L"ProgramW6432", L"C:\\Program Files"},
      {L"CommonProgramFiles", L"C:\\Program Files (x86)\\Common Files"},
      {L"CommonProgramFiles(x86)", L"C:\\Program Files (x86)\\Common Files"},
      {L"CommonProgramW6432", L"C:\\Program Files\\Common Files"},
      {L"APPDATA", L"C:\\Users\\User\\AppData\\Roaming"},
      {L"LOCALAPPDATA", L"C:\\Users\\User\\AppData\\Local"},
      {L"TEMP", L"C:\\Users\\User\\AppData\\Local\\Temp"},
      {L"TMP", L"C:\\Users\\User\\AppData\\Local\\Temp"},
      {L"USERPROFILE", L"C:\\Users\\User"},
      {L"PUBLIC", L"C:\\Users\\Public"},
      {L"COMPUTERNAME", L"WINSIM-PC"},
      {L"USERNAME", L"User"},
      {L"HOMEDRIVE", L"C:"},
      {L"HOMEPATH", L"\\Users\\User"},
      {L"OS", L"Windows_NT"},
      {L"ComSpec", L"C:\\Windows\\system32\\cmd.exe"},
      {L"PROCESSOR_ARCHITECTURE", L"x86"},
      {L"PROCESSOR_ARCHITEW6432", L"AMD64"},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(Get(name.c_str()), value) << name;
  EXPECT_NE(Get(L"PATHEXT").find(L".EXE"), std::wstring::npos);
  EXPECT_EQ(Get(L"programfiles"), L"C:\\Program Files (x86)");
}

TEST_F(EnvironmentTest, On32BitWindowsThereIsNoWow64Variable) {
  SetSetting("/architecture", "\"x86\"");
  EXPECT_EQ(Get(L"ProgramFiles"), L"C:\\Program Files");
  EXPECT_EQ(Get(L"CommonProgramFiles"), L"C:\\Program Files\\Common Files");
  for (const wchar_t* name : {L"ProgramW6432", L"ProgramFiles(x86)", L"PROCESSOR_ARCHITEW6432"})
    EXPECT_EQ(Get(name), L"<absent>") << name;
}

TEST_F(EnvironmentTest, MachineJsonOverridesAndTheHostDoesNotLeakIn) {
  SetSetting("/environment", R"({"TEMP": "D:\\Scratch", "OS": "", "EXTRA": "x"})");
  ::setenv("QUORVEL_HOST_ONLY", "1", 1);
  EXPECT_EQ(Get(L"TEMP"), L"D:\\Scratch");
  EXPECT_EQ(Get(L"OS"), L"<absent>");
  EXPECT_EQ(Get(L"EXTRA"), L"x");
  EXPECT_EQ(Get(L"QUORVEL_HOST_ONLY"), L"<absent>");
  EXPECT_EQ(Get(L"WINSIM_ROOT"), winsim::FromUtf8(root().string()));
  ::unsetenv("QUORVEL_HOST_ONLY");
}

TEST_F(EnvironmentTest, GetEnvironmentVariableSizeRules) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"FIVE", L"abcde"));
  wchar_t buffer[8];
  std::wmemset(buffer, L'#', 8);
  EXPECT_EQ(GetEnvironmentVariableW(L"FIVE", buffer, 5), 6u);  // needs the terminator too
  EXPECT_EQ(buffer[0], L'#');
  EXPECT_EQ(GetEnvironmentVariableW(L"FIVE", nullptr, 0), 6u);
  EXPECT_EQ(GetEnvironmentVariableW(L"five", buffer, 6), 5u);
  EXPECT_STREQ(buffer, L"abcde");

  SetLastError(0);
  EXPECT_EQ(GetEnvironmentVariableW(L"MISSING", buffer, 8), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);

  ASSERT_TRUE(SetEnvironmentVariableW(L"EMPTY", L""));
  SetLastError(ERROR_ENVVAR_NOT_FOUND);
  EXPECT_EQ(GetEnvironmentVariableW(L"EMPTY", buffer, 8), 0u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST_F(EnvironmentTest, SetEnvironmentVariableChangesOnlyTheProcessCopy) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"Temp", L"E:\\T"));
  EXPECT_EQ(Get(L"TEMP"), L"E:\\T");
  ASSERT_TRUE(SetEnvironmentVariableW(L"TEMP", nullptr));
  EXPECT_EQ(Get(L"TEMP"), L"<absent>");
  EXPECT_FALSE(SetEnvironmentVariableW(L"TEMP", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  EXPECT_FALSE(SetEnvironmentVariableW(L"A=B", L"x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // A fresh logon of the user still has the machine's value.
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token));
  LPVOID block = nullptr;
  ASSERT_TRUE(CreateEnvironmentBlock(&block, token, FALSE));
  EXPECT_EQ(Parse(static_cast<wchar_t*>(block))[L"TEMP"], L"C:\\Users\\User\\AppData\\Local\\Temp");
  EXPECT_TRUE(DestroyEnvironmentBlock(block));
  CloseHandle(token);
}

TEST_F(EnvironmentTest, ExpandEnvironmentStrings) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"X", L"1"));
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"%SystemRoot%\\system32", L"C:\\Windows\\system32"},
      {L"%systemroot%%X%", L"C:\\Windows1"},
      {L"%NOT_SET%\\a", L"%NOT_SET%\\a"},
      {L"%NOT_SET%X%", L"%NOT_SET1"},
      {L"100%", L"100%"},
      {L"%%", L"%%"},
      {L"a%X", L"a%X"},
      {L"", L""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Expand(in), out) << in;

  wchar_t small[4];
  std::wmemset(small, L'#', 4);
  EXPECT_EQ(ExpandEnvironmentStringsW(L"%X%%X%%X%%X%", small, 4), 5u);
  EXPECT_EQ(small[0], L'#');
  EXPECT_EQ(ExpandEnvironmentStringsW(L"%X%%X%%X%%X%", nullptr, 0), 5u);
}

TEST_F(EnvironmentTest, EnvironmentStringsAreASortedDoubleTerminatedBlock) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"aaa", L"first"));
  LPWSTR block = GetEnvironmentStringsW();
  ASSERT_NE(block, nullptr);
  std::wstring previous;
  const wchar_t* p = block;
  for (; *p; p += std::wcslen(p) + 1) {
    const std::wstring name = std::wstring(p).substr(0, std::wstring(p).find(L'='));
    EXPECT_LT(winsim::CompareNoCase(previous, name), 0) << name;
    previous = name;
  }
  EXPECT_EQ(std::wstring(block).substr(0, 10), L"aaa=first");
  EXPECT_EQ(Parse(block)[L"COMPUTERNAME"], L"WINSIM-PC");
  EXPECT_TRUE(FreeEnvironmentStringsW(block));
  EXPECT_FALSE(FreeEnvironmentStringsW(block));
}

TEST_F(EnvironmentTest, EnvironmentBlocksOfUserAndSystem) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"PROCESS_ONLY", L"1"));
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token));

  LPVOID user = nullptr;
  ASSERT_TRUE(CreateEnvironmentBlock(&user, token, FALSE));
  auto vars = Parse(static_cast<wchar_t*>(user));
  EXPECT_EQ(vars[L"APPDATA"], L"C:\\Users\\User\\AppData\\Roaming");
  EXPECT_EQ(vars[L"USERNAME"], L"User");
  EXPECT_EQ(vars.count(L"PROCESS_ONLY"), 0u);
  EXPECT_EQ(vars.count(L"WINSIM_ROOT"), 0u);
  EXPECT_TRUE(DestroyEnvironmentBlock(user));
  EXPECT_FALSE(DestroyEnvironmentBlock(user));

  LPVOID inherited = nullptr;
  ASSERT_TRUE(CreateEnvironmentBlock(&inherited, token, TRUE));
  EXPECT_EQ(Parse(static_cast<wchar_t*>(inherited))[L"PROCESS_ONLY"], L"1");
  DestroyEnvironmentBlock(inherited);

  LPVOID system = nullptr;
  ASSERT_TRUE(CreateEnvironmentBlock(&system, nullptr, FALSE));
  vars = Parse(static_cast<wchar_t*>(system));
  EXPECT_EQ(vars[L"USERNAME"], L"SYSTEM");
  EXPECT_EQ(vars[L"TEMP"], L"C:\\Windows\\TEMP");
  EXPECT_EQ(vars.count(L"APPDATA"), 0u);
  DestroyEnvironmentBlock(system);

  SetSetting("/failures/CreateEnvironmentBlock", "5");
  LPVOID failed = reinterpret_cast<LPVOID>(1);
  EXPECT_FALSE(CreateEnvironmentBlock(&failed, token, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(failed, nullptr);
  CloseHandle(token);
}

TEST_F(EnvironmentTest, TokenElevationFollowsTheMachine) {
  for (const bool admin : {true, false}) {
    SetSetting("/isAdmin", admin ? "true" : "false");
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size));
    EXPECT_EQ(elevation.TokenIsElevated, admin ? 1u : 0u);
    EXPECT_EQ(size, sizeof(elevation));
    CloseHandle(token);
  }
  HANDLE noQuery = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE, &noQuery));
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  EXPECT_FALSE(GetTokenInformation(noQuery, TokenElevation, &elevation, sizeof(elevation), &size));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(noQuery);

  SetSetting("/failures/OpenProcessToken", "true");
  HANDLE token = reinterpret_cast<HANDLE>(1);
  EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token));
  EXPECT_EQ(token, nullptr);
}

}  // namespace
