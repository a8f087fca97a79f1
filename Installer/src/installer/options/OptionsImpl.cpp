/*
 * Holds the choices and findings of one installer run and hands them to the rest of the program.
 * The single instance fills itself on first use: stored settings, then command line switches over
 * them, then the install folder, log mode, proxy and the modules that are installed or still to be
 * put back. Its last step starts a thread that detects usable features ahead of need, and Cleanup
 * joins the threads. Several threads share the fields, so the accessors take lock_ and give out
 * copies. The free functions at the end name flags and modules, read the certificate check setting
 * and find a cached package.
 */
#include "options/OptionsImpl.h"

#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/winpath.h>

#include "config/ModulesInfo.h"
#include "folders/ProductFolders.h"
#include "fs/FSUtilBase.h"
#include "log/Log.h"
#include "msi/ProductQueries.h"
#include "options/ModulesToPutBack.h"
#include "proc/ProcUtil.h"
#include "registry/RegistryWrapper.h"
#include "settings/InstallerSettingsImpl.h"
#include "settings/OptionFlag.h"
#include "version/InstallationRegistryKey.h"

namespace TrelisInstaller::Options {
namespace {

// True from the end of FinalConstruct until the end of Cleanup. It lets code ask whether the
// options exist without creating them through Instance().
std::atomic<bool> g_optionsInitialised{false};

// Windows Installer log mode letters only: the mode goes onto msiexec's command line.
bool IsInstallLogMode(const std::wstring& mode) {
  // An empty mode passes. "v*x" passes too, while "v /qn" is refused for its blank, so a mode
  // cannot add an argument of its own to the command line.
  return mode.find_first_not_of(L"iwearucmopvx+!*") == std::wstring::npos;
}

}  // namespace

bool IsOptionsInitialised() {
  return g_optionsInitialised;
}

OptionsImpl& OptionsImpl::Instance() {
  // Built on the first call, and other threads wait until the constructor is done. Nothing the
  // constructor runs on its own thread may call Instance(), since entering the initialisation
  // again is undefined.
  static OptionsImpl options(CommandLine::Instance(), InstallerSettingsImpl::Instance());
  return options;
}

OptionsImpl::OptionsImpl(const CommandLine& commandLine, IInstallerSettings& settings)
    : commandLine_(commandLine), settings_(settings) {
  FinalConstruct();
}

OptionsImpl::~OptionsImpl() {
  Cleanup();
}

void OptionsImpl::FinalConstruct() {
  // These runs need no options: the fields keep their initial values, no thread starts and
  // IsOptionsInitialised() stays false.
  for (const wchar_t* toolRun : {L"/regserver", L"/unregserver", L"/call-rescan-plugins"})
    if (commandLine_.HasParam(toolRun)) return;
  {
    std::lock_guard lock(lock_);
    // The stored settings must be loaded before the Apply calls, which put the command line
    // switches on top; the other way round the assignments would wipe out the switches.
    moduleFeatures_ = settings_.GetModulesFeatures();
    moduleProperties_[GetMainModuleName()] = settings_.GetMsiProperties();
    settings_.ApplyIntegrationSwitches(moduleFeatures_);
    settings_.ApplyDriveSwitches(moduleProperties_);
    optionFlags_ = settings_.GetOptionFlags();
    settings_.ApplyFlagSwitches(optionFlags_);
    modules_ = settings_.GetModulesToInstall();
  }
  InitInstallFolder();
  std::wstring logMode;
  // The switch wins over the user's registry value, which is read only without it. Both sources
  // pass the same letter check below.
  if (commandLine_.HasParam(L"/installlogmode")) {
    logMode = commandLine_.GetParam(L"/installlogmode");
  } else if (RegistryWrapper::ValueExist(HKEY_CURRENT_USER, GetProductRegistryKey(), L"installlogmode")) {
    RegistryWrapper::LoadStringW(HKEY_CURRENT_USER, GetProductRegistryKey(), L"installlogmode", logMode);
  }
  if (!IsInstallLogMode(logMode)) {
    LOG_INST(Warning)
        << "The install log mode holds other characters than the log mode letters; it is ignored";
    logMode.clear();
  }
  {
    std::lock_guard lock(lock_);
    installLogMode_ = logMode;
  }
  LoadProxy();
  const tavr::ModulesConfiguration installed = GetInstalledModules();
  // Modules that an update removed and did not install again are the run's too.
  const tavr::ModulesConfiguration toPutBack = MissingModulesToPutBack(installed);
  {
    std::lock_guard lock(lock_);
    installedModulesAtStart_ = installed;
    // The run covers the union: with Edit chosen, Main installed and OCR on record, modules_
    // becomes Main | Edit | OCR.
    modules_ = static_cast<tavr::ModulesConfiguration>(modules_ | installed | toPutBack);
  }
  // Called with lock_ released, because it takes the lock itself. For an installed main product it
  // replaces the feature bits loaded from the settings with the installed ones.
  if (installed != tavr::None) InitMainModuleFeatures();
  {
    std::lock_guard lock(lock_);
    // Both calls go through call_once, so a later caller finds the result ready or waits for this
    // thread instead of repeating the work.
    featureThread_ = std::make_unique<std::thread>([this] {
      GetAvailableFeaturesOfMainModule();
      GetAvailableFeaturesOfCreateModule();
    });
  }
  g_optionsInitialised.exchange(true);
  LOG_INST(Debug) << "OptionsImpl initialized";
}

void OptionsImpl::Cleanup() {
  // Each thread has its own try block, so trouble with one still lets the other be joined. The
  // pointer is moved out under lock_ but joined without it, since the thread may need lock_ to
  // finish. Destroying a thread that is still joinable would end the process.
  for (std::unique_ptr<std::thread>* member : {&featureThread_, &reportThread_}) {
    try {
      std::unique_ptr<std::thread> thread;
      {
        std::lock_guard lock(lock_);
        thread = std::move(*member);
      }
      if (thread && thread->joinable()) thread->join();
    } catch (const std::exception& e) {
      LOG_INST(Error) << e.what();
    } catch (...) {
      LOG_INST(Error) << "OptionsImpl Cleanup failed: unknown error!";
    }
  }
  {
    std::lock_guard guard(checkThreadLock_);
    // This join happens with checkThreadLock_ held, so the check thread must not wait for that
    // lock.
    if (checkThread_ && checkThread_->joinable()) checkThread_->join();
    checkThread_.reset();
  }
  g_optionsInitialised.exchange(false);
}

void OptionsImpl::InitInstallFolder() {
  try {
    std::lock_guard lock(lock_);
    commonProperties_.clear();
    std::wstring base = FSUtilBase::GetSpecialFolderPath(CSIDL_PROGRAM_FILES);
    // The product is 64-bit on 64-bit Windows, where this process is given the 32-bit folder.
    const std::wstring x86 = L"Program Files (x86)";
    // "C:\Program Files (x86)" becomes "C:\Program Files"; a path without the suffix stays as it
    // is.
    if (const std::size_t at = base.find(x86); at != std::wstring::npos)
      base.replace(at, x86.size(), L"Program Files");
    const std::wstring defaultFolder = base + L"\\" + settings_.GetProductName();

    const ModuleInfo& main = GetModulesInfo().at(tavr::Main);
    std::wstring stored;
    // The stored folder counts only while a main product is installed, so a value left by a
    // removed one does not steer a new installation. It must also still exist on disk, or the
    // default is used.
    if (IsUpgradeCodeInstalled(main.x86UpgradeCode) || IsUpgradeCodeInstalled(main.x64UpgradeCode)) {
      if (RegistryWrapper::ValueExist(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), L"INSTALL_FOLDER"))
        RegistryWrapper::LoadStringW(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), L"INSTALL_FOLDER",
                                     stored);
    }
    if (!stored.empty() && PathFileExistsW(stored.c_str()))
      installFolder_ = stored + L"\\";
    else
      SetInstallFolderLocked(defaultFolder);
    // After SetInstallFolderLocked the property is already there and emplace changes nothing; the
    // line matters for the stored folder, which is not written back to the registry.
    commonProperties_.emplace(L"INSTALL_FOLDER", installFolder_);
    commonProperties_.emplace(L"ARPSYSTEMCOMPONENT", L"1");
  } catch (const std::runtime_error&) {
    // What was set before stays.
  }
}

std::wstring OptionsImpl::GetInstallFolder() const {
  std::lock_guard lock(lock_);
  return installFolder_;
}

void OptionsImpl::SetInstallFolder(const std::wstring& folder) {
  std::lock_guard lock(lock_);
  SetInstallFolderLocked(folder);
}

// The caller must hold lock_. Field, common property and registry value are set together so that
// packages and later runs see the same folder.
void OptionsImpl::SetInstallFolderLocked(const std::wstring& folder) {
  installFolder_ = folder;
  commonProperties_[L"INSTALL_FOLDER"] = folder;
  RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), L"INSTALL_FOLDER", folder);
}

PropertyMap OptionsImpl::GetCommonMsiProperties() const {
  std::lock_guard lock(lock_);
  return commonProperties_;
}

void OptionsImpl::SetProxyInfo(std::shared_ptr<const ProxyInfo> proxy) {
  std::lock_guard lock(lock_);
  proxy_ = std::move(proxy);
}

// Readers share an immutable object: one that got the proxy earlier keeps its own valid copy after
// SetProxyInfo replaces it.
std::shared_ptr<const ProxyInfo> OptionsImpl::GetProxyInfo() const {
  std::lock_guard lock(lock_);
  return proxy_;
}

void OptionsImpl::SetRunAppAfterUpdate(bool run) {
  std::lock_guard lock(lock_);
  runAppAfterUpdate_ = run;
}

std::optional<bool> OptionsImpl::GetRunAppAfterUpdate() const {
  std::lock_guard lock(lock_);
  return runAppAfterUpdate_;
}

// Replaces the whole set, including the installed and put-back modules that FinalConstruct added.
void OptionsImpl::SetModules(tavr::ModulesConfiguration modules) {
  std::lock_guard lock(lock_);
  modules_ = modules;
}

tavr::ModulesConfiguration OptionsImpl::GetModules() const {
  std::lock_guard lock(lock_);
  return modules_;
}

void OptionsImpl::ClearModules() {
  SetModules(tavr::None);
}

Config::FileVersion OptionsImpl::GetAppVersion() const {
  std::lock_guard lock(lock_);
  return appVersion_;
}

bool OptionsImpl::IsPackageVersionAcceptable(const std::wstring& package) const {
  const Config::FileVersion application = GetAppVersion();
  // Without a known application version there is nothing to compare with, so any package passes.
  // Otherwise an equal or newer package is accepted and an older one refused.
  if (application == Config::FileVersion()) return true;
  const std::wstring text = GetMsiPackageVersion(package);
  // A package whose version cannot be read is not known to be new enough.
  if (text.empty()) return false;
  return !(Config::FileVersion(text) < application);
}

bool OptionsImpl::HasEditOrOcrModule() const {
  return (GetModules() & (tavr::Edit | tavr::OCR)) != 0;
}

std::uint32_t OptionsImpl::GetOptionFlags() const {
  std::lock_guard lock(lock_);
  return optionFlags_;
}

void OptionsImpl::SetOptionFlags(std::uint32_t flags) {
  std::lock_guard lock(lock_);
  optionFlags_ = flags;
}

std::wstring OptionsImpl::GetInstallLogMode() const {
  std::lock_guard lock(lock_);
  return installLogMode_;
}

ModulePropertyMaps OptionsImpl::GetModulesMsiProperties() const {
  std::lock_guard lock(lock_);
  return moduleProperties_;
}

// Replaces all maps at once. A caller that changes a copy from GetModulesMsiProperties and sets it
// back overwrites whatever was stored in between.
void OptionsImpl::SetModulesMsiProperties(const ModulePropertyMaps& properties) {
  std::lock_guard lock(lock_);
  moduleProperties_ = properties;
}

ModuleFeatureBits OptionsImpl::GetModulesFeatures() const {
  std::lock_guard lock(lock_);
  return moduleFeatures_;
}

void OptionsImpl::SetModulesFeatures(const ModuleFeatureBits& features) {
  std::lock_guard lock(lock_);
  moduleFeatures_ = features;
}

std::wstring OptionsImpl::GetAppVersionText() const {
  std::lock_guard lock(lock_);
  return appVersionText_;
}

void OptionsImpl::SetAppVersionText(const std::wstring& text) {
  std::lock_guard lock(lock_);
  appVersionText_ = text;
}

std::string OptionFlagName(std::uint32_t bit) {
  static const std::pair<std::uint32_t, const char*> kNames[] = {
      {SetAsDefault, "Set Application As Default"},
      {DesktopShortcut, "Create Desktop Shortcut"},
      {QuickLaunchShortcut, "Create Quick Launch ShortCut"},
      {UpdateNotifications, "Enable update notification"},
      {RunApplication, "Run Application"},
      {MiniMessenger, "Mini Messenger"},
      {HibernateOnClose, "Hibernate On Close"},
      {NotificationSystemDisabled, "Disable Notification System"},
      {InAppTracking, "In App Tracking"},
      {CheckForUpdates, "Check for updates"},
  };
  // Expects exactly one flag: a combination of bits matches no entry and gives an empty name.
  for (const auto& [flag, name] : kNames)
    if (flag == bit) return name;
  return {};
}

std::set<std::wstring> GetModuleNames(tavr::ModulesConfiguration modules) {
  std::set<std::wstring> names;
  if (modules & tavr::Main) names.insert(L"Main");
  if (modules & tavr::Edit) names.insert(L"Edit");
  if (modules & tavr::OCR) names.insert(L"Ocr");
  return names;
}

// Verification stays on unless the registry clearly turns it off: a missing key, a missing value
// or a wrong type all return true. The view matching the system is named explicitly, because a
// 32-bit process would otherwise be redirected on 64-bit Windows.
bool IsVerifyPeer() {
  const std::wstring keyPath = GetProductRegistryKey() + L"\\settings";
  HKEY key = nullptr;
  DWORD type = REG_NONE;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0,
                    KEY_READ | (Is64BitOS() ? KEY_WOW64_64KEY : KEY_WOW64_32KEY), &key) != ERROR_SUCCESS)
    return true;
  // Only the type is asked for here; the number is loaded once it is known to be a REG_DWORD.
  const LSTATUS found = RegQueryValueExW(key, L"Verify Peer", nullptr, &type, nullptr, nullptr);
  RegCloseKey(key);
  if (found != ERROR_SUCCESS) return true;
  // Only a REG_DWORD can switch verification off; the bytes of another type are not a number.
  if (type != REG_DWORD) {
    LOG_INST(Warning) << "\"Verify Peer\" is not a REG_DWORD value; server certificates are verified";
    return true;
  }
  int value = 1;
  RegistryWrapper::LoadIntEx(keyPath.c_str(), L"Verify Peer", value,
                             Is64BitOS() ? WinCommon::Registry::Key64 : WinCommon::Registry::Key32);
  return value > 0;
}

// Joins prefix, version text and platform: a prefix "edit_" and version "1.2.3" give
// "edit_1.2.3-x64.msi" on 64-bit Windows. The result is empty when no such file exists. It calls
// Instance(), so the constructor must not use it.
std::wstring GetCachedModuleMsiPath(tavr::ModulesConfiguration id) {
  const auto found = GetModulesInfo().find(id);
  const std::wstring prefix = found == GetModulesInfo().end() ? L"" : found->second.prefix;
  const std::wstring name =
      prefix + OptionsImpl::Instance().GetAppVersionText() + (Is64BitOS() ? L"-x64" : L"-x86") + L".msi";
  const std::wstring path = winsim::winpath::Join(GetCommonFilesDir(), name);
  return PathFileExistsW(path.c_str()) ? path : std::wstring();
}

}  // namespace TrelisInstaller::Options
