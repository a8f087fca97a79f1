#include "settings/KnownSwitches.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "log/Log.h"

namespace TrelisInstaller {
namespace {

// Every switch a part of the program reads, in lower case and in ascending
// order. A switch read anywhere is added here too.
constexpr std::wstring_view kKnownSwitches[] = {
    L"-build",
    L"-embedding",
    L"-regserver",
    L"-regserverperuser",
    L"-unregserver",
    L"-unregserverperuser",
    L"/action_make_crash",
    L"/app-update",
    L"/app-was-running",
    L"/application_language",
    L"/call-rescan-plugins",
    L"/check-updates",
    L"/cleanuptempfolder",
    L"/debug",
    L"/default_application",
    L"/desktop_shortcut",
    L"/disable_notification_system",
    L"/enable_box_drive",
    L"/enable_browsers_features",
    L"/enable_connects",
    L"/enable_drives",
    L"/enable_dropbox_drive",
    L"/enable_evernote",
    L"/enable_google_drive",
    L"/enable_msoffice_features",
    L"/enable_one_drive",
    L"/enable_one_note",
    L"/enable_send_file_to",
    L"/enable_sharepoint_drive",
    L"/enable_update_notifications",
    L"/extract_app_config",
    L"/extract_download_params",
    L"/firefox_preview_integration",
    L"/firefox_tessel_integration",
    L"/from-version",
    L"/hibernate_on_close",
    L"/ie_preview_integration",
    L"/ie_tessel_integration",
    L"/install-modules",
    L"/install_messenger",
    L"/installer-update",
    L"/installermode",
    L"/installlogmode",
    L"/js-err-log",
    L"/log",
    L"/modify",
    L"/ms_excel_tessel_integration",
    L"/ms_outlook_tessel_integration",
    L"/ms_powerpoint_tessel_integration",
    L"/ms_publisher_tessel_integration",
    L"/ms_word_tessel_integration",
    L"/no-check-updates",
    L"/parentprocessid",
    L"/prevconfigid",
    L"/previnstallationid",
    L"/prevparams",
    L"/prevproduct",
    L"/quick_launch_shortcut",
    L"/quiet",
    L"/regserver",
    L"/regserverperuser",
    L"/run_application",
    L"/second-instance",
    L"/send_usage_info",
    L"/shell_context_menu_integration",
    L"/shell_thumbnail_integration",
    L"/show_thank_you",
    L"/tray-icon-test",
    L"/uninstall",
    L"/unregserver",
    L"/unregserverperuser",
    L"/update",
    L"/welcome",
    L"/win_explorer_preview_integration",
};
static_assert(std::is_sorted(std::begin(kKnownSwitches), std::end(kKnownSwitches)));

}  // namespace

bool IsKnownSwitch(const std::wstring& name) {
  return std::binary_search(std::begin(kKnownSwitches), std::end(kKnownSwitches), std::wstring_view(name));
}

void WarnOfUnknownSwitches(const CommandLine& commandLine) {
  for (const std::wstring& name : commandLine.GetSwitchNames()) {
    if (!IsKnownSwitch(name)) {
      LOG_INST(Warning) << L"Unknown switch \"" << Log::Excerpt(name) << L"\": it is ignored";
    }
  }
}

}  // namespace TrelisInstaller
