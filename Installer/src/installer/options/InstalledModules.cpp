// The installed modules of the run, whether the installed main module is up
// to date, and which installed modules are older than the version on offer.
#include <winsim/text.h>

#include "cache/PackageFinder.h"
#include "config/ModulesInfo.h"
#include "http/ClientImpl.h"
#include "http/Errors.h"
#include "log/Log.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "pages/FatalErrorPopup.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller::Options {
namespace {

std::atomic<bool> g_outOfDateComputed{false};

const ModuleInfo& MainModule() {
  return GetModulesInfo().at(tavr::Main);
}

}  // namespace

tavr::ModulesConfiguration OptionsImpl::GetInstalledModules() {
  unsigned modules = 0;
  for (const tavr::ModulesConfiguration id : {tavr::Main, tavr::Edit, tavr::OCR}) {
    const ModuleInfo& module = GetModulesInfo().at(id);
    const bool x86 = IsUpgradeCodeInstalled(module.x86UpgradeCode);
    if (!x86 && !IsUpgradeCodeInstalled(module.x64UpgradeCode)) continue;
    modules |= id;
    std::lock_guard lock(lock_);
    if (appVersion_ == Config::FileVersion())
      appVersion_ = MsiProduct(x86 ? module.x86UpgradeCode : module.x64UpgradeCode).GetProductVersion();
  }
  return static_cast<tavr::ModulesConfiguration>(modules);
}

tavr::ModulesConfiguration OptionsImpl::GetInstalledModulesAtStart() const {
  std::lock_guard lock(lock_);
  return installedModulesAtStart_;
}

http::ContentInfo OptionsImpl::GetRemoteMainModuleInfo() {
  std::shared_ptr<const http::ContentInfo> stored = remoteMainModule_.load();
  if (!stored) {
    const auto client = std::make_shared<http::ClientImpl>(CreateHttpSettings());
    if (!client) throw std::runtime_error("Failed to create http client");
    auto fetched = std::make_shared<const http::ContentInfo>(
        client->GetContentInfo(WebDownloaderData::Instance().GetModuleUrl(tavr::Main)));
    // The first answer stored wins; a second fetch at the same time is dropped.
    if (remoteMainModule_.compare_exchange_strong(stored, fetched)) stored = std::move(fetched);
  }
  return *stored;
}

void OptionsImpl::KeepRemoteMainModuleInfo(const http::ContentInfo& info) {
  std::shared_ptr<const http::ContentInfo> none;
  remoteMainModule_.compare_exchange_strong(none, std::make_shared<const http::ContentInfo>(info));
}

bool OptionsImpl::IsMainModuleUpToDate() {
  {
    std::lock_guard guard(checkThreadLock_);
    if (checkThread_ && checkThread_->joinable()) checkThread_->join();
  }
  return mainModuleUpToDate_;
}

void OptionsImpl::StartMainModuleCheck() {
  std::lock_guard guard(checkThreadLock_);
  if (checkThread_ && checkThread_->joinable()) return;
  if (!mainModuleUpToDate_) return;
  checkThread_ = std::make_unique<std::thread>([this] { MainModuleCheckThrd(); });
}

void OptionsImpl::MainModuleCheckThrd() {
  try {
    const ModuleInfo& main = MainModule();
    // The text of whichever main product is installed, x86 first.
    Config::FileVersion installed = MsiProduct(main.x86UpgradeCode).GetProductVersion();
    if (installed == Config::FileVersion()) installed = MsiProduct(main.x64UpgradeCode).GetProductVersion();
    if (installed != Config::FileVersion()) SetAppVersionText(winsim::FromUtf8(installed.ToString()));

    std::wstring versionText;
    Config::FileVersion local;
    const bool fileSystem = settings_.GetMsiSourcePriority() == MsiSourcePriority::FileSystem;
    if (fileSystem) {
      LOG_INST(Debug) << "Processing MSIs ...";
      GetPackageFinder().ProcessingMSIs();
      local = GetPackageFinder().GetMaxVersion();
    }
    const std::wstring remote = winsim::FromUtf8(GetRemoteMainModuleInfo().name);
    if (fileSystem) {
      Config::FileVersion remoteVersion;
      ExtractVersion(remote, remoteVersion);
      versionText = local < remoteVersion ? remote : winsim::FromUtf8(local.ToString());
    } else {
      versionText = remote;
    }

    if (!versionText.empty()) {
      std::wstring upgradeCode;
      if (IsUpgradeCodeInstalled(main.x86UpgradeCode)) {
        upgradeCode = main.x86UpgradeCode;
      } else if (IsUpgradeCodeInstalled(main.x64UpgradeCode)) {
        upgradeCode = main.x64UpgradeCode;
      }
      if (!upgradeCode.empty() && IsNewerThanInstalled(versionText, upgradeCode)) mainModuleUpToDate_ = false;
    }
    Config::FileVersion offered;
    if (!mainModuleUpToDate_ && ExtractVersion(versionText, offered))
      SetAppVersionText(winsim::FromUtf8(offered.ToString()));
  } catch (const std::exception& e) {
    LOG_INST(Warning) << "Failed to detect is main module up to date: " << e.what();
  } catch (...) {
    LOG_INST(Warning) << "Failed to detect is main module up to date: Unknown Error!";
  }
}

tavr::ModulesConfiguration OptionsImpl::GetOutOfDateModules(tavr::ModulesConfiguration modules,
                                                            bool showErrorPopup, bool useLocalPackages,
                                                            Config::FileVersion* newVersion, bool force) {
  if (g_outOfDateComputed && !force) {
    std::lock_guard lock(lock_);
    return outOfDateModules_;
  }
  try {
    const Config::FileVersion appVersion = GetAppVersion();
    LOG_INST(Debug) << "Installed app version: " << appVersion.ToString();
    const http::ContentInfo remoteInfo = GetRemoteMainModuleInfo();
    LOG_INST(Debug) << "Remote module: " << remoteInfo.name;
    const std::wstring remote = winsim::FromUtf8(remoteInfo.name);

    std::wstring versionText;
    if (!useLocalPackages && settings_.GetMsiSourcePriority() != MsiSourcePriority::FileSystem) {
      versionText = remote;
    } else {
      versionText = GetPackageFinder().GetMaxVersion();
      const Config::FileVersion local(versionText);
      LOG_INST(Debug) << "Max installed msi version: " << local.ToString();
      if (local < appVersion || !IsMainModuleUpToDate()) versionText = remote;
      const ExtraMode_t mode = GetExtraMode();
      if (mode == ExtraMode_t::Update || mode == ExtraMode_t::AutoUpdate) {
        Config::FileVersion remoteVersion;
        ExtractVersion(remote, remoteVersion);
        if (remoteVersion > local) versionText = remote;
      }
    }

    unsigned result = 0;
    for (const tavr::ModulesConfiguration id : {tavr::Main, tavr::Edit, tavr::OCR}) {
      if (!(modules & id) || versionText.empty()) continue;
      const ModuleInfo& module = GetModulesInfo().at(id);
      if (!IsNewerThanInstalled(versionText, module.x86UpgradeCode) &&
          !IsNewerThanInstalled(versionText, module.x64UpgradeCode))
        continue;
      result |= id;
      if (newVersion && *newVersion == Config::FileVersion()) ExtractVersion(versionText, *newVersion);
    }
    g_outOfDateComputed = true;
    std::lock_guard lock(lock_);
    outOfDateModules_ = static_cast<tavr::ModulesConfiguration>(result);
    return outOfDateModules_;
  } catch (const http::rest_error& e) {
    LOG_INST(Warning) << "Failed to get out of date modules: " << Log::Excerpt(e.message);
    if (showErrorPopup) ShowFatalErrorPopup(e.message, e.code);
  } catch (const std::exception& e) {
    LOG_INST(Warning) << "Failed to get out of date modules: " << e.what();
  }
  return OutOfDateFailed;
}

}  // namespace TrelisInstaller::Options
