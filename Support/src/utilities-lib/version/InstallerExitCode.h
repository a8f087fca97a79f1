// The result of install and update steps, which is also the process's exit
// code, with its fixed texts for the log and analytics.
#pragma once

#include <cstdint>
#include <string>

enum class InstallerExitCode : std::int32_t {
  Success = 0,
  InstallerBadSign = 1,
  HigherOSReq = 2,
  Unknown = 3,
  DownloadInstallerSuccess = 4,
  DownloadInstallerFail = 5,
  DownloadModuleFail = 6,
  InstallModuleSuccess = 7,
  InstallModuleFail = 8,
  ModuleUpToDate = 9,
  ModuleBadSign = 10,
  MainModuleNotInstalled = 11,
  ModuleVersionNotMatch = 12,
  ModuleNotFound = 13,
  RunNewInstallerFail = 14,
  RunNewInstallerSuccess = 15,
  BadAppConfig = 16,
  UpdateInstallerFail = 17,
  InstallerAlreadyLaunched = 18,
  Cancel = 420,
  FatalError = 1620,
};

// The code as the process's exit code.
constexpr int ExitCodeNumber(InstallerExitCode code) {
  return static_cast<int>(code);
}

// The code's name ("Success", "BadAppConfig", ...); "Undefined" for any other number.
std::string InstallerExitCodeToString(InstallerExitCode code);
// True for Success, DownloadInstallerSuccess, InstallModuleSuccess and RunNewInstallerSuccess only.
bool IsSuccessExitCode(InstallerExitCode code);
