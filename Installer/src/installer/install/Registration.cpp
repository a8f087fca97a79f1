// What makes an installed module visible to Windows and to later runs: the
// installation record, the Programs and Features entry, the application
// version of the web links, app-config.json and the scheduled update task;
// and its withdrawal when no module went in.
#include <atomic>
#include <mutex>

#include <winsim/files.h>

#include "appconfig/AppConfig.h"
#include "commandline/CommandLine.h"
#include "install/InstallPresenter.h"
#include "install/InstallationRecord.h"
#include "integration/FeatureMaker.h"
#include "integration/ProgramsAndFeatures.h"
#include "integration/ScheduledTask.h"
#include "log/Log.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "registry/RegistryWrapper.h"
#include "settings/IInstallerSettings.h"
#include "settings/InstallerSettingsImpl.h"
#include "settings/OptionFlag.h"
#include "update/SignatureCheck.h"
#include "update/VerifiedStart.h"
#include "version/InstallationRegistryKey.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {

namespace {

// Set once app-config.json was saved and the task added in this process.
std::atomic<bool> appConfigSaved{false};
// One caller at a time saves; a caller that finds it done returns.
std::mutex appConfigLock;

void ApplyShortcutChoices() {
  const std::uint32_t flags = Options::OptionsImpl::Instance().GetOptionFlags();
  if (flags & Options::DesktopShortcut)
    CreateDesktopShortcut();
  else
    RegistryWrapper::DeleteKey(HKEY_CURRENT_USER, GetInstallationRegistryKey().c_str(), L"Desktop Shortcut");
  if (flags & Options::QuickLaunchShortcut) CreateQuickLaunchShortCut();
}

}  // namespace

void InstallPresenter::SaveAppConfigAndAddTask() {
  auto& options = Options::OptionsImpl::Instance();
  if (options.GetExtraMode() == Options::ExtraMode_t::Removal) return;
  if (appConfigSaved) return;
  std::lock_guard lock(appConfigLock);
  if (appConfigSaved) return;
  bool saved = false;
  try {
    LOG_INST(Debug) << "Saving app-config.json ...";
    SaveAppConfig(InstallerSettingsImpl::Instance(), options, false);
    saved = true;
  } catch (const std::exception& e) {
    // Tried again by the next call; the task and the install go on.
    LOG_INST(Error) << "Failed to save app-config.json: " << e.what();
  }
  LOG_INST(Debug) << "Add task /check-updates to scheduler ...";
  const bool added = AddTask();
  appConfigSaved = saved && added;
}

bool InstallPresenter::RegisterApplication(const std::wstring& packagePath, Config::FileVersion& version) {
  LOG_INST(Debug) << L"RegisterApplication " << packagePath << L" v." << version.ToWString();
  bool listed = true;
  if (!RegistryWrapper::ValueExist(HKEY_LOCAL_MACHINE, GetUninstallKeyPath(), L"UninstallString")) {
    listed = AddApplication();
    LOG_INST(Debug) << "app links passed";
    if (!CommandLine::Instance().GetParam(L"/quiet").empty()) ApplyShortcutChoices();
  }
  auto& data = WebDownloaderData::Instance();
  if (data.GetAppVersion().empty() && ExtractVersion(packagePath, version)) {
    data.SetAppVersion(version.ToWString());
    LOG_INST(Debug) << L"Set App Version =" << data.GetAppVersion() << L" Done!";
  } else {
    ExtractVersion(packagePath, version);
  }
  LOG_INST(Debug) << "Saving app-config.json and add task ...";
  SaveAppConfigAndAddTask();
  return listed;
}

void InstallPresenter::WithdrawRegistration(const std::wstring& copy) {
  LOG_INST(Warning) << "No module of the product is installed: its update task and COM class go";
  RemoveTask();
  if (copy.empty()) return;
  DWORD exitCode = 0;
  if (!RunVerified(copy, L"/UnregServer", &exitCode) || exitCode != 0) {
    LOG_INST(Error) << L"The installer copy " << copy << L" did not unregister its COM class";
  }
}

namespace {

// The recorded package is there, validly signed, and holds the version its name gives.
bool IsRecordedPackageVerified(const std::wstring& packagePath) {
  if (!PathFileExistsW(packagePath.c_str()) || !CheckSignature(packagePath, L"")) return false;
  Config::FileVersion named;
  return ExtractVersion(packagePath, named) &&
         Config::FileVersion(GetMsiPackageVersion(packagePath)) == named;
}

// The entry, app-config.json and the enabled update task; false when the entry is missing afterwards.
bool CompleteEntry(const std::wstring& packagePath) {
  // A run ended before its registration, or a removal ended before it enabled
  // the update task again: what it left out is done now.
  if (RegistryWrapper::ValueExist(HKEY_LOCAL_MACHINE, GetUninstallKeyPath(), L"UninstallString") &&
      IsTaskEnabled() && PathFileExistsW(GetAppConfigPath().c_str()))
    return true;
  LOG_INST(Info) << L"Completing the registration of " << packagePath;
  Config::FileVersion version;
  if (!IsRecordedPackageVerified(packagePath)) {
    // The entry, app-config.json and the task need no package: only the
    // application version, which the package's name gives, is left out.
    LOG_INST(Warning) << L"The recorded package " << packagePath << L" is missing or does not verify";
    return InstallPresenter::RegisterApplication(L"", version);
  }
  return InstallPresenter::RegisterApplication(packagePath, version);
}

}  // namespace

InstallPresenter::RegistrationGap InstallPresenter::CompleteRegistration(const std::wstring& packagePath) {
  const bool recorded = CompleteInstallationRecord();
  const bool listed = CompleteEntry(packagePath);
  if (!recorded) return RegistrationGap::Record;
  return listed ? RegistrationGap::None : RegistrationGap::Entry;
}

}  // namespace TrelisInstaller
