// DPI awareness through the system modules, as a program finds them.
#include <gtest/gtest.h>

#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/module.h>
#include <winsim/process.h>
#include <winsim/sync.h>
#include <winsim/sysinfo.h>
#include <winsim/testing/machine_test.h>
#include <winsim/user.h>

namespace {

using DpiTest = winsim::testing::MachineTest;
using SetAwareness = HRESULT (*)(PROCESS_DPI_AWARENESS);
using SetAware = BOOL (*)();

TEST_F(DpiTest, Windows10HasShcoreAndTheSettingHoldsOnce) {
  const HMODULE shcore = LoadLibraryW(L"Shcore.dll");
  ASSERT_TRUE(shcore);
  const auto set = reinterpret_cast<SetAwareness>(GetProcAddress(shcore, "SetProcessDpiAwareness"));
  ASSERT_TRUE(set);
  EXPECT_EQ(set(static_cast<PROCESS_DPI_AWARENESS>(3)), E_INVALIDARG);
  EXPECT_EQ(set(PROCESS_PER_MONITOR_DPI_AWARE), S_OK);
  EXPECT_EQ(set(PROCESS_SYSTEM_DPI_AWARE), E_ACCESSDENIED);
  EXPECT_TRUE(SetProcessDPIAware());
  PROCESS_DPI_AWARENESS value = PROCESS_DPI_UNAWARE;
  EXPECT_EQ(GetProcessDpiAwareness(nullptr, &value), S_OK);
  EXPECT_EQ(value, PROCESS_PER_MONITOR_DPI_AWARE);
  FreeLibrary(shcore);

  winsim::process::SimulatedProcess other;
  other.imagePath = L"C:\\Program Files\\Other\\other.exe";
  HANDLE process = winsim::process::StartSimulatedProcess(other);
  EXPECT_EQ(GetProcessDpiAwareness(process, &value), S_OK);
  EXPECT_EQ(value, PROCESS_DPI_UNAWARE) << "each process has its own";
  TerminateProcess(process, 0);
  WaitForSingleObject(process, 10000);
  EXPECT_EQ(GetProcessDpiAwareness(process, &value), E_INVALIDARG);
  CloseHandle(process);
}

TEST_F(DpiTest, Windows7HasOnlyUser32sCall) {
  SetSetting("/os/major", "6");
  SetSetting("/os/minor", "1");
  EXPECT_EQ(LoadLibraryW(L"Shcore.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  const auto aware =
      reinterpret_cast<SetAware>(GetProcAddress(GetModuleHandleW(L"User32.dll"), "SetProcessDPIAware"));
  ASSERT_TRUE(aware);
  EXPECT_TRUE(aware());
  PROCESS_DPI_AWARENESS value = PROCESS_DPI_UNAWARE;
  EXPECT_EQ(GetProcessDpiAwareness(nullptr, &value), S_OK);
  EXPECT_EQ(value, PROCESS_SYSTEM_DPI_AWARE);
}

}  // namespace
