#include <stdio.h>

#include <filesystem>
#include <string>

#include <winsim/environment.h>
#include <winsim/machine.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "errors/ErrorText.h"
#include "os/PathHelpers.h"

namespace fs = std::filesystem;

namespace {

using PathHelpersTest = winsim::testing::MachineTest;

std::string RunAndRead(const fs::path& program) {
  std::string output;
  FILE* pipe = ::popen(("'" + program.string() + "'").c_str(), "r");
  if (!pipe) return output;
  char buffer[512];
  while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

TEST_F(PathHelpersTest, PathOfTheExecutable) {
  const std::wstring expected = machine().WindowsPath(fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(WinCommon::GetModuleFilePathString(nullptr), expected);
  EXPECT_EQ(WinCommon::PathHelpers::GetModuleFilePath().string(), winsim::ToUtf8(expected));
}

TEST_F(PathHelpersTest, PathLongerThanTheFirstBufferIsReturnedWhole) {
  const winsim::testing::TempDir dir;
  fs::path folder = dir.path();
  for (int i = 0; i < 9; ++i) folder /= std::string(60, static_cast<char>('a' + i));
  fs::create_directories(folder);
  const fs::path program = folder / "module path.exe";
  fs::copy_file(MODULE_PATH_PROGRAM, program);
  const std::string expected = winsim::ToUtf8(machine().WindowsPath(program));
  ASSERT_GT(expected.size(), 2u * 260);
  EXPECT_EQ(RunAndRead(program), expected + "\n" + expected + "\n");
}

TEST_F(PathHelpersTest, UnknownModuleThrows) {
  const HMODULE notLoaded = reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x1234));
  try {
    WinCommon::PathHelpers::GetModuleFilePath(notLoaded);
    FAIL() << "no exception";
  } catch (const WinCommon::WinException&) {
    FAIL() << "a plain Exception carries no Windows error";
  } catch (const WinCommon::Exception& e) {
    EXPECT_EQ(WinCommon::GetExceptionMessage(e), "PathHelpers::GetModuleFileName failed");
  }
  EXPECT_THROW(WinCommon::GetModuleFilePathString(notLoaded), WinCommon::Exception);
}

TEST_F(PathHelpersTest, LongTempPath) {
  EXPECT_EQ(WinCommon::GetLongTempPath(), L"C:\\Users\\User\\AppData\\Local\\Temp\\");
  // A folder without a long form (here: one that does not exist) comes back as the system gave it.
  ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", L"C:\\No Such Folder"));
  EXPECT_EQ(WinCommon::GetLongTempPath(), L"C:\\No Such Folder\\");
  SetSetting("/failures/GetTempPathW", "true");
  EXPECT_EQ(WinCommon::GetLongTempPath(), L"");
}

}  // namespace
