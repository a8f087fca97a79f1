// The one table of the installer's views. The main frame and the tray view
// are set as the table's first members; the controller is their host. A page's view is registered by
// putting its creator into the page's row (MakePage<TheView>) and its header
// into the list of includes. Rows and includes stay one line each, sorted,
// with a blank line between them, so that registrations made on different
// branches merge without touching each other.
#include "shell/InstallerViews.h"

#include "controller/ViewHolderImpl.h"

#include "maintenance/ModifyProgressView.h"

#include "maintenance/RepairProgressView.h"

#include "maintenance/UninstallCompletedView.h"

#include "maintenance/UninstallProgressView.h"

#include "maintenance/UninstallWelcomeView.h"

#include "pages/CloseView.h"

#include "pages/CompletedViews.h"

#include "pages/CustomOptionsView.h"

#include "pages/DetailErrorView.h"

#include "pages/DiskView.h"

#include "pages/InstallView.h"

#include "pages/InstallerTrayView.h"

#include "pages/InterruptedView.h"

#include "pages/MainFrame.h"

#include "pages/Popups.h"

#include "pages/ProxyView.h"

#include "pages/UninstallStartView.h"

#include "pages/WelcomeView.h"

#include "removal/PrevProductRemoverView.h"

#include "selfupdate/UpdateInstallerView.h"

#include "shell/ComModule.h"

#include "shell/ControllerHost.h"

namespace TrelisInstaller {
namespace {

boost::shared_ptr<GuiFramework::HtmlCompositeView> MakeMainFrame(const std::wstring& pagePath,
                                                                 const GuiFramework::ViewContext& context) {
  return boost::shared_ptr<GuiFramework::HtmlCompositeView>(
      new MainFrame(pagePath, context, std::make_shared<ControllerHost>(),
                    CTrelisInstallerComModule::Instance().HoldServerProcess()));
}

boost::shared_ptr<GuiFramework::TrayView> MakeTrayView(const GuiFramework::ViewContext& context,
                                                       WORD iconId) {
  auto tray = boost::shared_ptr<GuiFramework::TrayView>(new InstallerTrayView(context));
  tray->IconId = iconId;
  return tray;
}

// The installation presenter over the controller, made known to the main
// frame, which stops and pauses it.
boost::shared_ptr<GuiFramework::HtmlFrameView> MakeInstallView(const std::wstring& pagePath,
                                                               const GuiFramework::ViewContext& context) {
  InstallPresenterHost host;
  host.getMainFrame = [] { return ViewHolderImpl::Instance()->GetMainFrame(); };
  host.isUpdating = [] { return ViewHolderImpl::Instance()->IsRequestRun(); };
  host.getLanguage = [] { return ViewHolderImpl::Instance()->GetLanguage(); };
  host.showForceClosePopup = [] { return ShowForceClosePopup(); };
  auto view = boost::shared_ptr<InstallView>(new InstallView(pagePath, context, std::move(host)));
  if (auto frame = boost::dynamic_pointer_cast<MainFrame>(ViewHolderImpl::Instance()->GetMainFrame()))
    frame->SetInstallView(view);
  return view;
}

// The removal progress page, made known to the main frame, whose stop ends
// the removal.
boost::shared_ptr<GuiFramework::HtmlFrameView> MakeUninstallProgressView(
    const std::wstring& pagePath, const GuiFramework::ViewContext& context) {
  auto view = boost::shared_ptr<UninstallProgressView>(new UninstallProgressView(pagePath, context));
  if (auto frame = boost::dynamic_pointer_cast<MainFrame>(ViewHolderImpl::Instance()->GetMainFrame()))
    frame->SetUninstallProgressView(view);
  return view;
}

}  // namespace

ViewTable InstallerViews() {
  ViewTable table;
  table.mainFrame = &MakeMainFrame;
  table.tray = &MakeTrayView;
  table.pages = {
      // clang-format off
      {"close-applications.htm", L"close-application", &MakePage<CloseView>},

      {"custom-setup.htm", L"custom-setup", MakePage<CustomOptionsView>},

      {"error-details.html", L"error-details", &MakePage<DetailErrorView>},

      {"free-disk-space.htm", L"disk-space-requirements", MakePage<DiskView>},

      {"interrupted.htm", L"", &MakePage<InterruptedView>},

      {"modifing.htm", L"", &MakePage<ModifyProgressView>},

      {"modyfing-finished.htm", L"", &MakePage<ModifyCompletedView>},

      {"popup-silent.htm", L"download-and-install", &MakeInstallView},

      {"proxy.htm", L"proxy-settings", &MakePage<ProxyView>},

      {"remover.htm", L"", &MakePage<PrevProductRemoverView>},

      {"removing-finished.htm", L"", &MakePage<UninstallCompletedView>},

      {"removing-start.htm", L"", &MakePage<UninstallStartView>},

      {"removing.htm", L"", &MakeUninstallProgressView},

      {"repairing-finished.htm", L"", &MakePage<RepairCompletedView>},

      {"repairing.htm", L"", &MakePage<RepairProgressView>},

      {"splash.htm", L"", MakePage<UpdateInstallerView>},

      {"uninstall-welcome.htm", L"installation-manager", &MakePage<UninstallWelcomeView>},

      {"welcome.htm", L"", &MakePage<WelcomeView>},
      // clang-format on
  };
  return table;
}

}  // namespace TrelisInstaller
