#include <gtest/gtest.h>

#include "version/InstallationRegistryKey.h"
#include "version/InstallerExitCode.h"

namespace {

TEST(InstallerExitCodeTest, TextsAndSuccessOfEveryCode) {
  const struct {
    int value;
    const char* text;
    bool success;
  } cases[] = {
      {0, "Success", true},
      {1, "InstallerBadSign", false},
      {2, "HigherOSReq", false},
      {3, "Unknown", false},
      {4, "DownloadInstallerSuccess", true},
      {5, "DownloadInstallerFail", false},
      {6, "DownloadModuleFail", false},
      {7, "InstallModuleSuccess", true},
      {8, "InstallModuleFail", false},
      {9, "ModuleUpToDate", false},
      {10, "ModuleBadSign", false},
      {11, "MainModuleNotInstalled", false},
      {12, "ModuleVersionNotMatch", false},
      {13, "ModuleNotFound", false},
      {14, "RunNewInstallerFail", false},
      {15, "RunNewInstallerSuccess", true},
      {16, "BadAppConfig", false},
      {17, "UpdateInstallerFail", false},
      {18, "InstallerAlreadyLaunched", false},
      {420, "Cancel", false},
      {1620, "FatalError", false},
      {19, "Undefined", false},
      {-1, "Undefined", false},
      {421, "Undefined", false},
  };
  for (const auto& c : cases) {
    const auto code = static_cast<InstallerExitCode>(c.value);
    EXPECT_EQ(InstallerExitCodeToString(code), c.text) << c.value;
    EXPECT_EQ(IsSuccessExitCode(code), c.success) << c.value;
  }
}

TEST(InstallationRegistryKeyTest, KeyOfTheInstallationRecord) {
  EXPECT_EQ(GetInstallationRegistryKey(), L"Software\\Quorvel 20\\Installation");
}

}  // namespace
