// The configuration's Windows Installer properties and features of the main
// module, and the command-line switches over them and over the option flags.
#include <utility>

#include "config/ModulesInfo.h"
#include "msi/ProductQueries.h"
#include "settings/FeatureBits.h"
#include "settings/InstallerSettingsImpl.h"
#include "settings/OptionFlag.h"
#include "settings/SettingsDocument.h"

namespace TrelisInstaller {
namespace {

using nlohmann::ordered_json;

// A yes/no switch over `bits` of `word`: On and a switch without a value set
// them, Off clears them.
void ApplySwitch(const CommandLine& commandLine, const wchar_t* name, std::uint32_t bits,
                 std::uint32_t& word) {
  switch (commandLine.GetBoolParam(name)) {
    case CommandLine::On:
    case CommandLine::Empty:
      word |= bits;
      break;
    case CommandLine::Off:
      word &= ~bits;
      break;
    case CommandLine::Absent:
      break;
  }
}

// The drive properties, which reach the Windows Installer only through switches.
const std::vector<std::wstring>& GetRemovedMsiPropertyNames() {
  static const std::vector<std::wstring> names{
      L"ENABLE_IE_PREVIEW", L"ENABLE_DRIVES",       L"ENABLE_ONE_DRIVE",  L"ENABLE_DROPBOX_DRIVE",
      L"ENABLE_BOX_DRIVE",  L"ENABLE_GOOGLE_DRIVE", L"ENABLE_CONNECTS",   L"ENABLE_SHAREPOINT_DRIVE",
      L"ENABLE_SEND_FILE",  L"ENABLE_EVERNOTE",     L"ENABLE_EMAIL_FILE", L"ENABLE_ONE_NOTE",
  };
  return names;
}

}  // namespace

PropertyMap InstallerSettingsImpl::GetMsiProperties() const {
  std::wstring check = L"1";
  const ordered_json& updates = Member(document_, {"applicationSettings", "mutable", "updates"});
  if (updates.is_object() && updates.contains("check")) check = IsFlagSet(updates.at("check")) ? L"1" : L"0";
  PropertyMap properties{
      {L"ENABLE_CHECK_UPDATES", check},  {L"ENABLE_SHELL_PREVIEW", L"1"},
      {L"ENABLE_FIREFOX_PREVIEW", L"0"}, {L"ENABLE_CONTEXT_MENU_EXTENSION", L"1"},
      {L"INSTALLLEVEL", L"2"},           {L"ENABLE_SHELL_THUMBNAIL", L"1"},
      {L"REMOVE_APP_CONFIG", L"0"},
  };
  if (explorerPreview_) properties[L"ENABLE_SHELL_PREVIEW"] = *explorerPreview_ ? L"1" : L"0";
  return properties;
}

ModuleFeatureBits InstallerSettingsImpl::GetModulesFeatures() const {
  using namespace Feature;
  const bool business = businessModel_;
  FeatureBits bits = Convert | ContextMenu | Thumbnail | ExplorerPreview;
  if (explorerPreview_ && !*explorerPreview_) bits &= ~ExplorerPreview;
  bits |= Create;
  if (!business) bits |= InternetExplorer;
  if (browsersAddOns_) {
    if (*browsersAddOns_)
      bits |= InternetExplorer;
    else
      bits &= ~InternetExplorer;
  }
  const FeatureBits browsers = BrowserGroup | InternetExplorer | Firefox;
  const FeatureBits office = OfficeGroup | OfficeAddIns;
  if (officeAddIns_) {
    if (browsersAddOns_ && *browsersAddOns_) bits |= browsers;
    if (*officeAddIns_) bits |= office;
  } else if (browsersAddOns_) {
    if (*browsersAddOns_) bits |= browsers;
    if (!business) bits |= office;
  } else if (!business) {
    bits |= office | InternetExplorer | Firefox;
  }
  return ModuleFeatureBits{{GetMainModuleName(), bits}};
}

void InstallerSettingsImpl::ApplyFlagSwitches(std::uint32_t& optionFlags) {
  using namespace Options;
  const std::pair<const wchar_t*, std::uint32_t> switches[] = {
      {L"/install_messenger", MiniMessenger},
      {L"/disable_notification_system", NotificationSystemDisabled},
      {L"/default_application", SetAsDefault},
      {L"/desktop_shortcut", DesktopShortcut},
      {L"/quick_launch_shortcut", QuickLaunchShortcut},
      {L"/run_application", RunApplication},
      {L"/enable_update_notifications", UpdateNotifications},
      {L"/send_usage_info", InAppTracking},
      {L"/hibernate_on_close", HibernateOnClose},
  };
  for (const auto& [name, bit] : switches) ApplySwitch(commandLine_, name, bit, optionFlags);
  std::uint32_t show = showFlags_;
  ApplySwitch(commandLine_, L"/show_thank_you", ShowThankYou, show);
  showFlags_ = show;
}

void InstallerSettingsImpl::ApplyDriveSwitches(ModulePropertyMaps& properties) const {
  PropertyMap main = properties[GetMainModuleName()];
  // In ascending order of the property name.
  const std::pair<const wchar_t*, const wchar_t*> switches[] = {
      {L"/enable_box_drive", L"ENABLE_BOX_DRIVE"},
      {L"/enable_connects", L"ENABLE_CONNECTS"},
      {L"/enable_drives", L"ENABLE_DRIVES"},
      {L"/enable_dropbox_drive", L"ENABLE_DROPBOX_DRIVE"},
      {L"/enable_evernote", L"ENABLE_EVERNOTE"},
      {L"/enable_google_drive", L"ENABLE_GOOGLE_DRIVE"},
      {L"/enable_one_drive", L"ENABLE_ONE_DRIVE"},
      {L"/enable_one_note", L"ENABLE_ONE_NOTE"},
      {L"/enable_send_file_to", L"ENABLE_SEND_FILE"},
      {L"/enable_sharepoint_drive", L"ENABLE_SHAREPOINT_DRIVE"},
  };
  for (const auto& [name, property] : switches) {
    const CommandLine::SwitchState state = commandLine_.GetBoolParam(name);
    if (state == CommandLine::On) main[property] = L"1";
    if (state == CommandLine::Off) main[property] = L"0";
  }
  // The two group properties are always in the map afterwards, empty unless
  // a switch set them.
  if (main[L"ENABLE_DRIVES"] == L"0")
    for (const wchar_t* drive :
         {L"ENABLE_ONE_DRIVE", L"ENABLE_DROPBOX_DRIVE", L"ENABLE_BOX_DRIVE", L"ENABLE_GOOGLE_DRIVE"})
      main[drive] = L"0";
  if (main[L"ENABLE_CONNECTS"] == L"0")
    for (const wchar_t* connect :
         {L"ENABLE_SHAREPOINT_DRIVE", L"ENABLE_EVERNOTE", L"ENABLE_SEND_FILE", L"ENABLE_ONE_NOTE"})
      main[connect] = L"0";
  properties[GetMainModuleName()] = std::move(main);
}

void InstallerSettingsImpl::ApplyIntegrationSwitches(ModuleFeatureBits& features) const {
  using namespace Feature;
  const auto found = features.find(GetMainModuleName());
  FeatureBits bits = found == features.end() ? 0 : found->second;
  // Preview integration first, then PDF creation, which wins where both act on a bit.
  const std::pair<const wchar_t*, FeatureBits> switches[] = {
      {L"/win_explorer_preview_integration", ExplorerPreview},
      {L"/ie_preview_integration", InternetExplorer},
      {L"/firefox_preview_integration", Firefox},
      {L"/shell_context_menu_integration", ContextMenu},
      {L"/shell_thumbnail_integration", Thumbnail},
      {L"/ie_tessel_integration", InternetExplorer},
      {L"/firefox_tessel_integration", Firefox},
      {L"/shell_context_menu_integration", ContextMenu},
      {L"/ms_word_tessel_integration", WordAddIn},
      {L"/ms_excel_tessel_integration", ExcelAddIn},
      {L"/ms_powerpoint_tessel_integration", PowerPointAddIn},
      {L"/ms_publisher_tessel_integration", PublisherAddIn},
      {L"/ms_outlook_tessel_integration", OutlookAddIn},
  };
  for (const auto& [name, bit] : switches) ApplySwitch(commandLine_, name, bit, bits);
  // The group switches: off clears the group with its members, on sets the group alone.
  const std::tuple<const wchar_t*, FeatureBits, FeatureBits> groups[] = {
      {L"/enable_msoffice_features", OfficeGroup, OfficeAddIns},
      {L"/enable_browsers_features", BrowserGroup, InternetExplorer | Firefox},
  };
  for (const auto& [name, group, members] : groups) {
    const CommandLine::SwitchState state = commandLine_.GetBoolParam(name);
    if (state == CommandLine::Off) bits &= ~(group | members);
    if (state == CommandLine::On || state == CommandLine::Empty) bits |= group;
  }
  features[GetMainModuleName()] = bits;
}

void InstallerSettingsImpl::GetDriveProperties(PropertyMap& properties, FeatureBits mainFeatures) const {
  using namespace Feature;
  const ModuleInfo& main = GetModulesInfo().at(tavr::Main);
  if (!IsUpgradeCodeInstalled(main.x86UpgradeCode) && !IsUpgradeCodeInstalled(main.x64UpgradeCode)) return;
  const std::pair<const wchar_t*, bool> derived[] = {
      {L"ENABLE_FIREFOX_PREVIEW", (mainFeatures & (Firefox | FirefoxSecondForm)) != 0},
      {L"ENABLE_SHELL_PREVIEW", (mainFeatures & ExplorerPreview) != 0},
      {L"ENABLE_CONTEXT_MENU_EXTENSION", (mainFeatures & ContextMenu) != 0},
      {L"ENABLE_SHELL_THUMBNAIL", (mainFeatures & Thumbnail) != 0},
  };
  for (const auto& [property, set] : derived) properties[property] = set ? L"1" : L"0";
  for (const std::wstring& name : GetRemovedMsiPropertyNames()) properties.erase(name);
}

}  // namespace TrelisInstaller
