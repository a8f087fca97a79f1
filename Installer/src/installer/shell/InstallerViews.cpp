// The one table of the installer's views. The main frame and the tray view
// are set as the table's first members. A page's view is registered by
// putting its creator into the page's row (MakePage<TheView>) and its header
// into the list of includes. Rows and includes stay one line each, sorted,
// with a blank line between them, so that registrations made on different
// branches merge without touching each other.
#include "shell/InstallerViews.h"

#include "pages/CustomOptionsView.h"

#include "pages/DiskView.h"

#include "pages/WelcomeView.h"

namespace TrelisInstaller {

ViewTable InstallerViews() {
  ViewTable table;
  table.pages = {
      // clang-format off
      {"close-applications.htm", L"close-application", nullptr},

      {"custom-setup.htm", L"custom-setup", MakePage<CustomOptionsView>},

      {"error-details.html", L"error-details", nullptr},

      {"free-disk-space.htm", L"disk-space-requirements", MakePage<DiskView>},

      {"interrupted.htm", L"", nullptr},

      {"modifing.htm", L"", nullptr},

      {"modyfing-finished.htm", L"", nullptr},

      {"popup-silent.htm", L"download-and-install", nullptr},

      {"proxy.htm", L"proxy-settings", nullptr},

      {"remover.htm", L"", nullptr},

      {"removing-finished.htm", L"", nullptr},

      {"removing-start.htm", L"", nullptr},

      {"removing.htm", L"", nullptr},

      {"repairing-finished.htm", L"", nullptr},

      {"repairing.htm", L"", nullptr},

      {"splash.htm", L"", nullptr},

      {"uninstall-welcome.htm", L"installation-manager", nullptr},

      {"welcome.htm", L"", MakePage<WelcomeView>},
      // clang-format on
  };
  return table;
}

}  // namespace TrelisInstaller
