#include "appconfig/AppConfig.h"

#include <winsim/files.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include <atomic>
#include <stdexcept>

#include "appconfig/InstalledState.h"
#include "config/BuiltInKeys.h"
#include "config/JsonSettingsManager.h"
#include "config/ModulesInfo.h"
#include "folders/ProductFolders.h"
#include "fs/AtomicFileWriter.h"
#include "log/Log.h"
#include "settings/OptionFlag.h"
#include "telemetry/StatImpl.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {
namespace {

using nlohmann::ordered_json;

std::atomic<bool> g_savedOnUpdate{false};

int Bit(std::uint32_t flags, std::uint32_t bit) {
  return (flags & bit) ? 1 : 0;
}

// The origin download parameters with a value, in the order of their names; null when none has one.
ordered_json OriginDownloadParams() {
  ordered_json params;
  for (const auto& [name, value] : WebDownloaderData::Instance().Impl().OriginDownloadParams())
    if (!value.empty()) params[winsim::ToUtf8(name)] = winsim::ToUtf8(value);
  return params;
}

}  // namespace

void WriteAppConfig(const ordered_json& document) {
  const std::string text = document.dump(1, '\t', false, ordered_json::error_handler_t::strict);
  std::string lines;
  lines.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  const std::wstring path = GetAppConfigPath();
  FSUtilBase::WriteFileAtomic(path, lines, FSUtilBase::FileAccess::SharedByEveryone);
}

std::wstring GetOrGenerateInstallationID(IInstallerSettings& settings) {
  if (StatImpl::Initialized()) {
    std::wstring id = StatImpl::Instance().GetInstallationId();
    if (!id.empty()) return id;
  }
  LOG_INST(Warning) << "Failed to GetInstallationID from StatImpl::Instance()! Bug!";
  return settings.GetOrGenerateInstallationID();
}

void SaveAppConfig(InstallerSettingsImpl& settings, const Options::IOptions& options,
                   bool takeDownloadParams) {
  const std::uint32_t flags = options.GetOptionFlags();
  const ordered_json& applicationSettings = settings.Document().at("applicationSettings");
  ordered_json mutablePart = applicationSettings.value("mutable", ordered_json::object());

  mutablePart["miniMessenger"] = Bit(flags, Options::MiniMessenger);
  mutablePart["appTrack"] = Bit(flags, Options::InAppTracking);
  mutablePart["hibernateOnClose"] = Bit(flags, Options::HibernateOnClose);
  mutablePart["notificationSystem"] = 1 - Bit(flags, Options::NotificationSystemDisabled);
  mutablePart["updates"]["notification"] = Bit(flags, Options::UpdateNotifications);

  const ModulePropertyMaps properties = options.GetModulesMsiProperties();
  if (!properties.empty()) {
    const auto main = properties.find(GetModulesInfo().at(tavr::Main).name);
    if (main != properties.end()) {
      const auto check = main->second.find(L"ENABLE_CHECK_UPDATES");
      if (check != main->second.end()) mutablePart["updates"]["check"] = check->second == L"0" ? 0 : 1;
    }
  }

  if (takeDownloadParams || !mutablePart.contains("downloadParams") ||
      mutablePart["downloadParams"].is_null()) {
    LOG_INST(Debug) << "resolve downloadParams ...";
    mutablePart["downloadParams"] = OriginDownloadParams();
  }

  const std::wstring installationId = GetOrGenerateInstallationID(settings);
  if (!installationId.empty()) mutablePart["installationID"] = winsim::ToUtf8(installationId);

  LOG_INST(Debug) << L"configId: " << Log::Excerpt(settings.GetConfigId());
  LOG_INST(Debug) << L"installationID: " << Log::Excerpt(installationId);
  LOG_INST(Debug) << "downloaderParams: " << Log::Excerpt(mutablePart["downloadParams"].dump());

  JsonSettingsManager manager;
  if (!manager.Sign(mutablePart, BuiltInKey(KeyRole::SettingsPublic)))
    throw std::runtime_error("Failed to sign app-config.json");

  ordered_json document;
  document["applicationSettings"] = applicationSettings;
  document["applicationSettings"]["mutable"] = std::move(mutablePart);
  WriteAppConfig(document);
}

void SaveAppConfigOnUpdate(InstallerSettingsImpl& settings, const Options::IOptions& options,
                           bool takeDownloadParams) {
  const Options::ExtraMode_t mode = options.GetExtraMode();
  if (mode == Options::ExtraMode_t::Plain || mode == Options::ExtraMode_t::Removal ||
      mode == Options::ExtraMode_t::ErrorDetails)
    return;
  if (g_savedOnUpdate.exchange(true)) return;
  LOG_INST(Debug) << "Saving app-config.json ...";
  SaveAppConfig(settings, options, takeDownloadParams);
  LOG_INST(Debug) << "Restart services ...";
  RestartServices();
}

}  // namespace TrelisInstaller
