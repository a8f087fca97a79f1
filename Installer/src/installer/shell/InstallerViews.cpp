// The one table of the installer's views. The main frame and the tray view
// are set as the table's first members. A page's view is registered by
// putting its creator into the page's row (MakePage<TheView>) and its header
// into the list of includes. Rows and includes stay one line each, sorted,
// with a blank line between them, so that registrations made on different
// branches merge without touching each other.
#include "shell/InstallerViews.h"

#include "maintenance/ModifyProgressView.h"

#include "maintenance/RepairProgressView.h"

#include "maintenance/UninstallCompletedView.h"

#include "maintenance/UninstallProgressView.h"

#include "maintenance/UninstallWelcomeView.h"

#include "pages/CustomOptionsView.h"

#include "pages/ProxyView.h"

#include "selfupdate/UpdateInstallerView.h"

namespace TrelisInstaller {

ViewTable InstallerViews() {
  ViewTable table;
  table.pages = {
      // clang-format off
      {"close-applications.htm", L"close-application", nullptr},

      {"custom-setup.htm", L"custom-setup", MakePage<CustomOptionsView>},

      {"error-details.html", L"error-details", nullptr},

      {"free-disk-space.htm", L"disk-space-requirements", nullptr},

      {"interrupted.htm", L"", nullptr},

      {"modifing.htm", L"", &MakePage<ModifyProgressView>},

      {"modyfing-finished.htm", L"", nullptr},

      {"popup-silent.htm", L"download-and-install", nullptr},

      {"proxy.htm", L"proxy-settings", &MakePage<ProxyView>},

      {"remover.htm", L"", nullptr},

      {"removing-finished.htm", L"", &MakePage<UninstallCompletedView>},

      {"removing-start.htm", L"", nullptr},

      {"removing.htm", L"", &MakePage<UninstallProgressView>},

      {"repairing-finished.htm", L"", nullptr},

      {"repairing.htm", L"", &MakePage<RepairProgressView>},

      {"splash.htm", L"", MakePage<UpdateInstallerView>},

      {"uninstall-welcome.htm", L"installation-manager", &MakePage<UninstallWelcomeView>},

      {"welcome.htm", L"", nullptr},
      // clang-format on
  };
  return table;
}

}  // namespace TrelisInstaller
