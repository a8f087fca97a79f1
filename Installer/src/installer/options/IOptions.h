// The working state of one installer run that the pages and flows share:
// which modules to install with which features and Windows Installer
// properties, the option flags, the install folder, the proxy record, the
// kind of run, and the HTTP settings of every client of the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "http/Settings.h"
#include "options/ProxyInfo.h"
#include "settings/IInstallerSettings.h"
#include "version/FileVersion.h"

namespace TrelisInstaller::Options {

// What kind of run this is; other values count as an installation.
enum class ExtraMode_t : std::int32_t {
  Plain = 0,
  Removal = 1,
  Repair = 2,
  Modify = 3,
  Install = 4,
  Update = 5,  // over an installed product that is out of date
  ModuleRequest = 6,
  ErrorDetails = 7,
  AutoUpdate = 8,
};

// GetOutOfDateModules could not find the version on offer.
inline constexpr auto OutOfDateFailed = static_cast<tavr::ModulesConfiguration>(0x80000000u);

class IOptions {
 public:
  // Joins the run's worker threads; the options stay usable.
  virtual void Cleanup() = 0;
  virtual std::wstring GetInstallFolder() const = 0;
  // Also the INSTALL_FOLDER property of every module and the registry record.
  virtual void SetInstallFolder(const std::wstring& folder) = 0;
  // Records are replaced whole, never changed in place.
  virtual void SetProxyInfo(std::shared_ptr<const ProxyInfo> proxy) = 0;
  virtual std::shared_ptr<const ProxyInfo> GetProxyInfo() const = 0;
  // Writes the proxy record into the user's app_options.json.
  virtual void SaveProxy() = 0;
  virtual void SetApplyMainModuleFeatures(bool apply) = 0;
  virtual bool GetApplyMainModuleFeatures() const = 0;
  virtual void SetAppWasRunning(bool running) = 0;
  virtual bool GetAppWasRunning() const = 0;
  virtual void SetRunAppAfterUpdate(bool run) = 0;
  virtual std::optional<bool> GetRunAppAfterUpdate() const = 0;
  virtual void SetExtraMode(ExtraMode_t mode) = 0;
  virtual ExtraMode_t GetExtraMode() const = 0;
  virtual void SetModules(tavr::ModulesConfiguration modules) = 0;
  virtual tavr::ModulesConfiguration GetModules() const = 0;
  virtual void ClearModules() = 0;
  // The modules whose x86 or x64 product is installed now. The first of them
  // (the main module when it is installed) gives the application version
  // while that is 0.0.0.0.
  virtual tavr::ModulesConfiguration GetInstalledModules() = 0;
  // The modules that were installed when the options were made.
  virtual tavr::ModulesConfiguration GetInstalledModulesAtStart() const = 0;
  // The given modules whose installed product is older than the version on
  // offer (the main module's package on the download server, or the newest
  // cached package when local packages count); the first result of the
  // process unless `force`; OutOfDateFailed when the version on offer cannot
  // be found (then the error popup when `showErrorPopup`). The first
  // out-of-date module puts the version on offer into `newVersion` (may be
  // null) while that holds 0.0.0.0.
  virtual tavr::ModulesConfiguration GetOutOfDateModules(tavr::ModulesConfiguration modules,
                                                         bool showErrorPopup, bool useLocalPackages,
                                                         Config::FileVersion* newVersion, bool force) = 0;
  // The Windows Installer properties of installing the module from a package
  // whose Feature table names `packageFeatures` (as its check read them): the
  // common ones, the module's own (a common one wins) and, for the main
  // module, ADDLOCAL with the features of its feature bits that this machine
  // can use and the package has (an ADDLOCAL given already wins).
  virtual PropertyMap GetMsiPropertiesForModule(const std::wstring& module,
                                                const std::set<std::wstring>& packageFeatures) = 0;
  // Waits for a running main-module check.
  virtual bool IsMainModuleUpToDate() = 0;
  // Checks on a thread of its own whether the installed main module is older
  // than the version on offer; nothing once an update was found.
  virtual void StartMainModuleCheck() = 0;
  virtual void SetFeatureState(const std::wstring& feature, int state) = 0;
  // The sum of the states stored under the names of the set's modules.
  virtual int GetFeatureStates(tavr::ModulesConfiguration modules) const = 0;
  // -1 for a feature without a state.
  virtual int GetFeatureState(const std::wstring& feature) const = 0;
  // The named texts of the run: a module's failure text under its name.
  virtual void SetProperty(const std::wstring& name, const std::wstring& value) = 0;
  virtual std::wstring GetProperty(const std::wstring& name) const = 0;
  virtual void RemoveProperty(const std::wstring& name) = 0;
  virtual void ClearProperties() = 0;
  virtual std::size_t GetPropertyCount() const = 0;
  virtual FeatureBits GetMainModuleFeatures() = 0;
  // Found once per process (FeatureBits.h; the Create module's set also
  // tells the installed Office applications and their bitness).
  virtual FeatureBits GetAvailableFeaturesOfMainModule() = 0;
  virtual void SetMainModuleFeatures(FeatureBits features) = 0;
  virtual FeatureBits GetAvailableFeaturesOfCreateModule() = 0;
  // The module of a feature of the feature-to-module map, or of a module
  // name in any letter case; tavr::None for anything else.
  virtual tavr::ModulesConfiguration GetModuleOfFeature(const std::wstring& name) = 0;
  // The modules of the names in a text of lines of names separated by blanks or commas.
  virtual tavr::ModulesConfiguration GetModulesOfFeatures(const std::string& text) = 0;
  // The module name the feature-to-module map gives a feature; empty when none.
  virtual std::string FindParentModule(const std::string& feature) = 0;
  virtual Config::FileVersion GetAppVersion() const = 0;
  // Whether a package may be installed over the application version: true
  // without an application version or when the package's version is not
  // lower; false when the package's version cannot be read.
  virtual bool IsPackageVersionAcceptable(const std::wstring& package) const = 0;
  // The module set holds Edit or OCR.
  virtual bool HasEditOrOcrModule() const = 0;
  virtual std::uint32_t GetOptionFlags() const = 0;
  virtual void SetOptionFlags(std::uint32_t flags) = 0;
  virtual std::wstring GetInstallLogMode() const = 0;
  virtual ModulePropertyMaps GetModulesMsiProperties() const = 0;
  virtual void SetModulesMsiProperties(const ModulePropertyMaps& properties) = 0;
  virtual ModuleFeatureBits GetModulesFeatures() const = 0;
  virtual void SetModulesFeatures(const ModuleFeatureBits& features) = 0;
  // The names of GetSelectedOptionNames, then the properties of every module
  // whose value is "1", each followed by ";".
  virtual std::wstring GetSelectionText() = 0;
  // Reports the chosen options to analytics on the options-report thread; only
  // the first call of the process counts, and only in a plain run, an
  // installation or a modification.
  virtual void ReportOptions() = 0;
  virtual std::wstring GetAppVersionText() const = 0;
  virtual void SetAppVersionText(const std::wstring& text) = 0;
  // Removes "General"/"Application previous version" from app_options.json.
  virtual void ClearPreviousAppVersion() = 0;
  // The selected modules' size in megabytes, as the configuration page set it.
  virtual void SetEstimatedSize(std::int32_t megabytes) = 0;
  virtual std::int32_t GetEstimatedSize() const = 0;
  // Settings for a new HTTP client of the run; they answer from the options
  // at each call.
  virtual std::shared_ptr<http::Settings> CreateHttpSettings() const = 0;

  virtual ~IOptions() = default;
};

// The display name of one option flag bit; empty for any other value.
std::string OptionFlagName(std::uint32_t bit);
// "Main", "Edit", "Ocr" for the modules of the set.
std::set<std::wstring> GetModuleNames(tavr::ModulesConfiguration modules);
// The analytics names of the run's modules and of the main module's chosen
// integrations that this machine can use, in order.
std::set<std::wstring> GetSelectedOptionNames(IOptions& options);
// Whether TLS peers are verified: HKLM "Software\Quorvel 20\settings" value
// "Verify Peer" (the native view of Windows) above 0; true when it is missing.
bool IsVerifyPeer();

}  // namespace TrelisInstaller::Options
