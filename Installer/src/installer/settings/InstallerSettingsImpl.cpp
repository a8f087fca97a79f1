#include "settings/InstallerSettingsImpl.h"

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <winsim/module.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "config/BuiltInKeys.h"
#include "config/JsonText.h"
#include "config/ResourceReader.h"
#include "config/SettingsFile.h"
#include "folders/ProductFolders.h"
#include "guid/GuidUtil.h"
#include "log/Log.h"
#include "settings/OptionFlag.h"
#include "settings/SettingsDocument.h"

namespace TrelisInstaller {
namespace {

using nlohmann::ordered_json;
namespace Options = TrelisInstaller::Options;

// app-config.json can be written by every user, elevated runs read it: what it carries over must have the
// form the installer itself writes, and none of it picks a program, a path or a host of the installer's.
// The download parameters are only written back into the file: names as the download arguments name them,
// values of one line within a bounded length.
constexpr std::size_t kMaxDownloadParams = 64;
constexpr std::size_t kMaxDownloadParamNameLength = 64;
constexpr std::size_t kMaxDownloadParamValueLength = 2048;

bool IsDownloadParamName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxDownloadParamNameLength &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
         });
}

bool IsDownloadParamValue(const ordered_json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return text.size() <= kMaxDownloadParamValueLength &&
         std::none_of(text.begin(), text.end(), [](char c) { return (c >= 0 && c < 0x20) || c == 0x7F; });
}

bool IsDownloadParams(const ordered_json& value) {
  if (value.is_null()) return true;
  if (!value.is_object() || value.size() > kMaxDownloadParams) return false;
  for (const auto& [name, item] : value.items())
    if (!IsDownloadParamName(name) || !IsDownloadParamValue(item)) return false;
  return true;
}

bool IsInstallationId(const ordered_json& value) {
  return value.is_string() && GuidUtil::IsGuidText(winsim::FromUtf8(value.get<std::string>()));
}

bool IsFlag(const ordered_json& value) {
  return value.is_number_integer() && (value.get<std::int64_t>() == 0 || value.get<std::int64_t>() == 1);
}

// An installed value may stand in for the configuration's only with the same JSON type (any number for a
// number, only 0 or 1 for a flag), member by member for an object: an object of the installed file holds
// no member the configuration lacks. Anyone can sign the mutable part, so its types are not trusted.
bool HasTheShapeOf(const ordered_json& installed, const ordered_json& ours) {
  if (IsFlag(ours)) return IsFlag(installed);
  if (installed.is_number() && ours.is_number()) return true;
  if (installed.type() != ours.type()) return false;
  if (!installed.is_object()) return true;
  for (const auto& [name, value] : installed.items())
    if (!ours.contains(name) || !HasTheShapeOf(value, ours.at(name))) return false;
  return true;
}

// The one line that says a member of the installed file was dropped.
void LogDropped(const std::string& name) {
  LOG_INST(Error) << GetAppConfigPath() << L": applicationSettings.mutable." << Log::Excerpt(name)
                  << L" does not have the form the installer writes; it is dropped";
}

}  // namespace

std::wstring GetAppConfigPath() {
  return winsim::winpath::Join(GetCommonFilesDir(), L"app-config.json");
}

InstallerSettingsImpl& InstallerSettingsImpl::Instance() {
  static InstallerSettingsImpl settings(CommandLine::Instance(),
                                        GetInstallerAppConfig(GetModuleHandleW(nullptr)));
  return settings;
}

InstallerSettingsImpl::InstallerSettingsImpl(const CommandLine& commandLine, const std::string& configuration)
    : commandLine_(commandLine), productName_(L"Quorvel 20") {
  Init(configuration);
}

void InstallerSettingsImpl::Init(const std::string& configuration) {
  if (initialised_) return;
  for (const wchar_t* toolRun : {L"-build", L"/regserver", L"/unregserver"}) {
    if (commandLine_.HasParam(toolRun)) {
      initialised_.exchange(true);
      return;
    }
  }
  if (!LoadJsonSettings(configuration)) return;
  PatchExistentSettings();
  LoadImmutableFlags();

  const ordered_json& installer = Member(document_, "installerSettings");
  std::uint32_t show = 0;
  if (IsFlagSet(Member(installer, {"show", "popup", "installComplete"}))) show |= ShowInstallComplete;
  if (IsFlagSet(Member(installer, {"show", "page", "thankYou"}))) show |= ShowThankYou;
  if (commandLine_.HasParam(L"/quiet")) show &= ~ShowThankYou;
  showFlags_ = show;

  const ordered_json& priority = Member(installer, {"updates", "sourcePriorityForMSIs"});
  if (priority == "server") msiSourcePriority_ = MsiSourcePriority::Server;
  if (priority == "fileSystem") msiSourcePriority_ = MsiSourcePriority::FileSystem;

  const ordered_json& features = Member(installer, {"installComponents", "features"});
  const std::pair<const char*, std::optional<bool>*> options[] = {
      {"internetBrowsersAddOns", &browsersAddOns_},
      {"msOfficeAddIns", &officeAddIns_},
      {"winExplorerPreviewPlugin", &explorerPreview_},
  };
  for (const auto& [name, option] : options)
    if (features.is_object() && features.contains(name)) *option = IsFlagSet(features.at(name));
  initialised_.exchange(true);
}

bool InstallerSettingsImpl::LoadJsonSettings(const std::string& configuration) {
  valid_.exchange(false);
  if (configuration.empty()) return false;
  try {
    const std::string immutableKey = BuiltInKey(KeyRole::ImmutablePart);
    const std::string settingsKey = BuiltInKey(KeyRole::Settings);
    document_ = ParseOrderedJson(configuration);
    const nlohmann::json checked = ParseJson(configuration);
    if (manager_.CheckSignatures(checked, immutableKey, settingsKey))
      valid_.exchange(manager_.ValidateInstallerSettings(checked));
  } catch (const std::exception& e) {
    LOG_INST(Error) << "LoadJsonSettings failed: " << e.what();
    valid_.exchange(false);
  } catch (...) {
    valid_.exchange(false);
  }
  try {
    const std::string id =
        document_.at("applicationSettings").at("immutable").at("configId").get<std::string>();
    LOG_INST(Debug) << "LoadJsonSettings, configId:" << Log::Excerpt(id);
  } catch (const std::exception& e) {
    LOG_INST(Warning) << e.what();
  } catch (...) {
  }
  // A configuration that is not genuine gives no settings at all.
  if (!valid_) document_ = nullptr;
  return valid_;
}

void InstallerSettingsImpl::PatchExistentSettings() {
  try {
    const auto installed = ReadAppConfigFile(GetAppConfigPath());
    if (!installed) return;
    const ordered_json& installedSettings = Member(*installed, "applicationSettings");

    JsonSettingsManagerImpl manager;
    const ordered_json& immutable = Member(installedSettings, "immutable");
    if (manager.VerifySignature(nlohmann::json(immutable), BuiltInKey(KeyRole::ImmutablePart))) {
      const std::string ours =
          document_.at("applicationSettings").at("immutable").at("configId").get<std::string>();
      const std::string theirs = immutable.at("configId").get<std::string>();
      if (!boost::algorithm::iequals(ours, theirs)) configChanged_.exchange(true);
    }
    const ordered_json& installedMutable = Member(installedSettings, "mutable");
    if (!manager.VerifySignature(nlohmann::json(installedMutable), BuiltInKey(KeyRole::Settings))) return;

    ordered_json mutablePart = Member(document_, {"applicationSettings", "mutable"});
    for (const auto& [name, value] : installedMutable.items()) {
      if (boost::algorithm::iequals(name, "signature")) continue;
      if (boost::algorithm::iequals(name, "installationID")) {
        if (IsInstallationId(value))
          mutablePart["installationID"] = value;
        else
          LogDropped(name);
      } else if (boost::algorithm::iequals(name, "downloadParams")) {
        if (IsDownloadParams(value))
          mutablePart["downloadParams"] = value;
        else
          LogDropped(name);
      } else if (!configChanged_ && mutablePart.is_object() && mutablePart.contains(name)) {
        if (HasTheShapeOf(value, mutablePart[name]))
          mutablePart[name] = value;
        else
          LogDropped(name);
      }
    }
    document_["applicationSettings"]["mutable"] = std::move(mutablePart);
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
  } catch (...) {
  }
}

void InstallerSettingsImpl::LoadImmutableFlags() {
  const ordered_json& immutable = Member(document_, {"applicationSettings", "immutable"});
  businessModel_.exchange(Member(immutable, "businessModel") == "b2b");
  terminalServer_.exchange(IsFlagSet(Member(immutable, "terminalServer")));
  const ordered_json& retail = Member(immutable, "retailType");
  const std::pair<const char*, RetailType> types[] = {
      {"none", RetailType::None},
      {"covermount", RetailType::Covermount},
      {"simple", RetailType::Simple},
      {"full", RetailType::Full},
  };
  for (const auto& [name, type] : types) {
    if (retail == name) {
      retailType_ = type;
      break;
    }
  }
}

std::wstring InstallerSettingsImpl::GetConfigId() {
  std::lock_guard lock(idLock_);
  if (configId_.empty())
    configId_ = winsim::FromUtf8(
        document_.at("applicationSettings").at("immutable").at("configId").get<std::string>());
  return configId_;
}

std::uint32_t InstallerSettingsImpl::GetOptionFlags() const {
  const ordered_json& installer = Member(document_, "installerSettings");
  const ordered_json& mutablePart = Member(document_, {"applicationSettings", "mutable"});
  const std::tuple<const ordered_json&, std::uint32_t> flags[] = {
      {Member(installer, "runApplication"), Options::RunApplication},
      {Member(installer, "setApplicationAsDefault"), Options::SetAsDefault},
      {Member(installer, {"shortcut", "desktop"}), Options::DesktopShortcut},
      {Member(installer, {"shortcut", "quickLaunch"}), Options::QuickLaunchShortcut},
      {Member(mutablePart, "miniMessenger"), Options::MiniMessenger},
      {Member(mutablePart, "hibernateOnClose"), Options::HibernateOnClose},
      {Member(mutablePart, "appTrack"), Options::InAppTracking},
      {Member(mutablePart, {"updates", "notification"}), Options::UpdateNotifications},
      {Member(mutablePart, {"updates", "check"}), Options::CheckForUpdates},
  };
  std::uint32_t word = 0;
  for (const auto& [value, bit] : flags)
    if (IsFlagSet(value)) word |= bit;
  const ordered_json& notifications = Member(mutablePart, "notificationSystem");
  if (notifications.is_number() && notifications.get<double>() == 0.0)
    word |= Options::NotificationSystemDisabled;
  return word;
}

tavr::ModulesConfiguration InstallerSettingsImpl::GetModulesToInstall() const {
  const ordered_json& modules = Member(document_, {"installerSettings", "installComponents", "modules"});
  tavr::ModulesConfiguration result = tavr::None;
  const std::pair<const char*, tavr::ModulesConfiguration> names[] = {
      {"edit", tavr::Edit}, {"main", tavr::Main}, {"ocr", tavr::OCR}};
  for (const auto& [name, id] : names)
    if (IsFlagSet(Member(modules, name))) result |= id;
  return result;
}

bool InstallerSettingsImpl::IsCancelHiddenOnInstallView() const {
  const ordered_json& buttons = Member(document_, {"installerSettings", "ui", "hide", "buttons"});
  if (!buttons.is_structured()) return false;
  for (const ordered_json& button : buttons)
    if (Member(button, "name") == "cancel" && Member(button, "view") == "installView") return true;
  return false;
}

bool InstallerSettingsImpl::IsUpdateOnStartUp() const {
  return IsFlagSet(Member(document_, {"installerSettings", "updates", "triggers", "installer", "onStartUp"}));
}

std::wstring InstallerSettingsImpl::GetOrGenerateInstallationID() {
  const ordered_json& id = Member(document_, {"applicationSettings", "mutable", "installationID"});
  if (id.is_string()) return winsim::FromUtf8(id.get<std::string>());
  std::lock_guard lock(idLock_);
  if (generatedInstallationId_.empty()) {
    // A fresh install has no id until its configuration is saved: one is made now.
    generatedInstallationId_ = GuidUtil::GenerateGuid(true);
    LOG_INST(Info) << L"No installation id recorded yet, new installationID = " << generatedInstallationId_;
  }
  return generatedInstallationId_;
}

}  // namespace TrelisInstaller
