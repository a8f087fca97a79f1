// The process's run options. Made once per process by Instance from the
// installer settings with the command-line switches applied, the install
// folder of the installation record and the user's proxy record.
//
// The members that the flows' threads share (proxy record, module set,
// option flags, feature bits, property maps, install folder) are guarded by
// one lock, which is never held while a worker thread is joined.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "commandline/CommandLine.h"
#include "http/Types.h"
#include "options/IOptions.h"

namespace TrelisInstaller::Options {

// Set when the options were made and not yet cleaned up: the shut-down path
// calls Cleanup only then.
bool IsOptionsInitialised();

class OptionsImpl : public IOptions {
 public:
  static OptionsImpl& Instance();

  OptionsImpl(const CommandLine& commandLine, IInstallerSettings& settings);
  ~OptionsImpl() override;

  void Cleanup() override;
  std::wstring GetInstallFolder() const override;
  void SetInstallFolder(const std::wstring& folder) override;
  void SetProxyInfo(std::shared_ptr<const ProxyInfo> proxy) override;
  std::shared_ptr<const ProxyInfo> GetProxyInfo() const override;
  void SaveProxy() override;
  void SetApplyMainModuleFeatures(bool apply) override { applyMainModuleFeatures_ = apply; }
  bool GetApplyMainModuleFeatures() const override { return applyMainModuleFeatures_; }
  void SetAppWasRunning(bool running) override { appWasRunning_ = running; }
  bool GetAppWasRunning() const override { return appWasRunning_; }
  void SetRunAppAfterUpdate(bool run) override;
  std::optional<bool> GetRunAppAfterUpdate() const override;
  void SetExtraMode(ExtraMode_t mode) override { extraMode_ = mode; }
  ExtraMode_t GetExtraMode() const override { return extraMode_; }
  void SetModules(tavr::ModulesConfiguration modules) override;
  tavr::ModulesConfiguration GetModules() const override;
  void ClearModules() override;
  tavr::ModulesConfiguration GetInstalledModules() override;
  tavr::ModulesConfiguration GetInstalledModulesAtStart() const override;
  tavr::ModulesConfiguration GetOutOfDateModules(tavr::ModulesConfiguration modules, bool showErrorPopup,
                                                 bool useLocalPackages, Config::FileVersion* newVersion,
                                                 bool force) override;
  PropertyMap GetMsiPropertiesForModule(const std::wstring& module,
                                        const std::set<std::wstring>& packageFeatures) override;
  bool IsMainModuleUpToDate() override;
  void StartMainModuleCheck() override;
  // Keeps what the download server told of the main module's package in a
  // question the run asked for its download, unless an answer is kept
  // already: the run asks no second time.
  void KeepRemoteMainModuleInfo(const http::ContentInfo& info);
  void SetFeatureState(const std::wstring& feature, int state) override;
  int GetFeatureStates(tavr::ModulesConfiguration modules) const override;
  int GetFeatureState(const std::wstring& feature) const override;
  void SetProperty(const std::wstring& name, const std::wstring& value) override;
  std::wstring GetProperty(const std::wstring& name) const override;
  void RemoveProperty(const std::wstring& name) override;
  void ClearProperties() override;
  std::size_t GetPropertyCount() const override;
  FeatureBits GetMainModuleFeatures() override;
  FeatureBits GetAvailableFeaturesOfMainModule() override;
  void SetMainModuleFeatures(FeatureBits features) override;
  FeatureBits GetAvailableFeaturesOfCreateModule() override;
  tavr::ModulesConfiguration GetModuleOfFeature(const std::wstring& name) override;
  tavr::ModulesConfiguration GetModulesOfFeatures(const std::string& text) override;
  std::string FindParentModule(const std::string& feature) override;
  Config::FileVersion GetAppVersion() const override;
  bool IsPackageVersionAcceptable(const std::wstring& package) const override;
  bool HasEditOrOcrModule() const override;
  std::uint32_t GetOptionFlags() const override;
  void SetOptionFlags(std::uint32_t flags) override;
  std::wstring GetInstallLogMode() const override;
  ModulePropertyMaps GetModulesMsiProperties() const override;
  void SetModulesMsiProperties(const ModulePropertyMaps& properties) override;
  ModuleFeatureBits GetModulesFeatures() const override;
  void SetModulesFeatures(const ModuleFeatureBits& features) override;
  std::wstring GetSelectionText() override;
  void ReportOptions() override;
  std::wstring GetAppVersionText() const override;
  void SetAppVersionText(const std::wstring& text) override;
  void ClearPreviousAppVersion() override;
  void SetEstimatedSize(std::int32_t megabytes) override { estimatedSize_ = megabytes; }
  std::int32_t GetEstimatedSize() const override { return estimatedSize_; }
  class HttpSettings;
  std::shared_ptr<http::Settings> CreateHttpSettings() const override;

  // The Windows Installer properties passed to every module's installation.
  PropertyMap GetCommonMsiProperties() const;

 private:
  void FinalConstruct();
  void InitInstallFolder();
  void LoadProxy();
  // Stores a password that app_options.json holds in clear protected instead,
  // unless the file changed since it was read.
  void ProtectStoredPassword(const std::string& password);
  // SetInstallFolder with the lock already held.
  void SetInstallFolderLocked(const std::wstring& folder);
  // The main module's feature bits from the features of its installed products.
  void ReadInstalledMainModuleFeatures();
  // ReadInstalledMainModuleFeatures, then the main module's drive properties from them.
  void InitMainModuleFeatures();
  // What the download server tells of the main module's package; asked until
  // one answer is stored, which then serves the whole run.
  http::ContentInfo GetRemoteMainModuleInfo();
  void MainModuleCheckThrd();

  const CommandLine& commandLine_;
  IInstallerSettings& settings_;
  mutable std::mutex lock_;

  std::atomic<ExtraMode_t> extraMode_{ExtraMode_t::Plain};
  std::wstring installLogMode_;
  std::wstring installFolder_;
  std::shared_ptr<const ProxyInfo> proxy_ = std::make_shared<ProxyInfo>();
  tavr::ModulesConfiguration modules_ = tavr::None;
  std::uint32_t optionFlags_ = 0;
  PropertyMap commonProperties_;
  ModulePropertyMaps moduleProperties_;
  ModuleFeatureBits moduleFeatures_;
  Config::FileVersion appVersion_;
  std::wstring appVersionText_;
  std::atomic<std::int32_t> estimatedSize_{105};
  std::atomic<bool> applyMainModuleFeatures_{false};
  std::atomic<bool> appWasRunning_{false};
  std::optional<bool> runAppAfterUpdate_;
  tavr::ModulesConfiguration installedModulesAtStart_ = tavr::None;
  std::atomic<bool> mainModuleUpToDate_{true};
  std::atomic<std::shared_ptr<const http::ContentInfo>> remoteMainModule_;
  tavr::ModulesConfiguration outOfDateModules_ = tavr::None;
  std::map<std::wstring, std::wstring> namedProperties_;
  std::map<std::wstring, int> featureStates_;
  // Found once, by the feature-detection thread or the first caller.
  std::once_flag mainFeaturesOnce_, createFeaturesOnce_;
  FeatureBits availableMainFeatures_ = 0;
  FeatureBits availableCreateFeatures_ = 0;

  // Worker threads of the run, joined by Cleanup in this order.
  std::unique_ptr<std::thread> featureThread_;
  std::unique_ptr<std::thread> reportThread_;
  std::unique_ptr<std::thread> checkThread_;
  // Held while the main-module check thread is started or joined.
  std::mutex checkThreadLock_;
};

// app_options.json of the user: in the roaming application data folder (for
// a process started as a COM server or an update, of the process's own
// token's fresh environment), "Quorvel 20\settings\app_options.json".
std::wstring GetAppSettingsPath(const CommandLine& commandLine);
// A cached module package of this Windows' bitness in GetCommonFilesDir, or
// an empty text when there is none.
std::wstring GetCachedModuleMsiPath(tavr::ModulesConfiguration id);

}  // namespace TrelisInstaller::Options
