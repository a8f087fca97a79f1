// The Windows Installer driver: installs a package inside this process with a
// handler of its own that turns the installer's messages into percentages,
// errors and warnings; uninstalls a module's product by its upgrade code and
// repairs a package through msiexec; switches Windows Installer logging on.
//
// The handler, its progress, the cancel flag and the pause mutex are
// process-wide (the Windows Installer takes one handler per process) and each
// Install resets them. Installs and uninstalls by upgrade code run one at a
// time in the process. Failures are the MSIInstaller exceptions (MsiErrors.h).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>

namespace TrelisInstaller {

struct UninstallResult {
  std::wstring version;      // "VersionString" of the product; empty when none was found
  std::wstring productCode;  // braced; empty when none was found
  bool succeeded = false;
};

class MsiInstaller {
 public:
  using ProgressCallback = std::function<void(int percent)>;

  explicit MsiInstaller(ProgressCallback progress);

  // Installs silently with progress, first starting the "msiserver" service
  // when it does not run (failures are ignored). An install refused because
  // another Windows Installer run holds the machine (1618) is made again once
  // that run ended, within WinCommon::InstallerBusyLimit; a cancel ends the
  // wait. False only when a cancel was pending (nothing installed); true on
  // success; every failure (3010 and 1618 past the bound included) is an
  // MsiError or one of its kinds.
  bool Install(const std::string& packagePath, const std::map<std::wstring, std::wstring>& properties,
               bool restartManagerControl);
  // Cancels the running install, or the next one of this object.
  void Cancel();
  // Forgets a cancel that no install met, this object's and the process-wide
  // one (which feature changes also meet); for the start of a new run.
  void ClearCancel();
  // True holds the running install at its next message; false lets it go on.
  // Calls of one pause and its release come from one thread.
  void Pause(bool pause);

  // Uninstalls the first product related to the upgrade code with msiexec.
  // Throws MsiExecError when msiexec cannot run or fails (a restart that is
  // needed is a success).
  static UninstallResult UnInstallByUpgradeCode(const std::wstring& upgradeCode,
                                                const std::wstring& extraArguments);
  // Reinstalls the product of a package file with msiexec: its missing files
  // and its machine registry values, one at a time with the other installs of
  // the process; throws MsiExecError.
  static void RepairPackage(const std::wstring& packagePath);
  // Switches logging on for the installs that follow, into a log file named
  // after the package (its file name without extension). Never throws.
  static void EnableMSILog(const std::wstring& packageName);

  static int GetLastInstallPercent();
  // A cancel has come since the last install began or refused to.
  bool IsCancelPending() const { return cancelPending_; }
  bool IsStarted() const { return started_; }
  std::string GetPackagePath() const { return packagePath_; }

 private:
  ProgressCallback progress_;
  std::atomic<bool> cancelPending_{false};
  std::atomic<bool> started_{false};
  std::string packagePath_;
};

// The property text of an install: NAME=value pairs in the map's order, a
// value with a blank, tab or quote between quotes with its quotes doubled;
// MSIRESTARTMANAGERCONTROL="0" when asked; always ending REBOOT=ReallySuppress.
std::wstring BuildPropertyString(const std::map<std::wstring, std::wstring>& properties,
                                 bool restartManagerControl);
// The msiexec log switch: " /l<mode> "<log folder>\<time>-<action>-<name>.log" ",
// empty without a mode, a log folder or a name.
std::wstring MsiexecLogOption(const std::wstring& mode, const std::wstring& logFolder,
                              const std::wstring& action, const std::wstring& name);

}  // namespace TrelisInstaller
