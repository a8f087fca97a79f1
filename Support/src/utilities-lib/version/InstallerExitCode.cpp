#include "version/InstallerExitCode.h"

std::string InstallerExitCodeToString(InstallerExitCode code) {
  switch (code) {
    case InstallerExitCode::Success:
      return "Success";
    case InstallerExitCode::InstallerBadSign:
      return "InstallerBadSign";
    case InstallerExitCode::HigherOSReq:
      return "HigherOSReq";
    case InstallerExitCode::Unknown:
      return "Unknown";
    case InstallerExitCode::DownloadInstallerSuccess:
      return "DownloadInstallerSuccess";
    case InstallerExitCode::DownloadInstallerFail:
      return "DownloadInstallerFail";
    case InstallerExitCode::DownloadModuleFail:
      return "DownloadModuleFail";
    case InstallerExitCode::InstallModuleSuccess:
      return "InstallModuleSuccess";
    case InstallerExitCode::InstallModuleFail:
      return "InstallModuleFail";
    case InstallerExitCode::ModuleUpToDate:
      return "ModuleUpToDate";
    case InstallerExitCode::ModuleBadSign:
      return "ModuleBadSign";
    case InstallerExitCode::MainModuleNotInstalled:
      return "MainModuleNotInstalled";
    case InstallerExitCode::ModuleVersionNotMatch:
      return "ModuleVersionNotMatch";
    case InstallerExitCode::ModuleNotFound:
      return "ModuleNotFound";
    case InstallerExitCode::RunNewInstallerFail:
      return "RunNewInstallerFail";
    case InstallerExitCode::RunNewInstallerSuccess:
      return "RunNewInstallerSuccess";
    case InstallerExitCode::BadAppConfig:
      return "BadAppConfig";
    case InstallerExitCode::UpdateInstallerFail:
      return "UpdateInstallerFail";
    case InstallerExitCode::InstallerAlreadyLaunched:
      return "InstallerAlreadyLaunched";
    case InstallerExitCode::Cancel:
      return "Cancel";
    case InstallerExitCode::FatalError:
      return "FatalError";
  }
  return "Undefined";
}

bool IsSuccessExitCode(InstallerExitCode code) {
  return code == InstallerExitCode::Success || code == InstallerExitCode::DownloadInstallerSuccess ||
         code == InstallerExitCode::InstallModuleSuccess || code == InstallerExitCode::RunNewInstallerSuccess;
}
