// The one table of the installer's views. The main frame and the tray view
// are set as the table's first members; the controller is their host. A page's view is registered by
// putting its creator into the page's row (MakePage<TheView, the services its
// constructor takes, in order>) and its header into the list of includes.
// Rows and includes stay one line each, sorted, with a blank line between
// them, so that registrations made on different branches merge without
// touching each other.
#include "shell/InstallerViews.h"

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

// The installation presenter over the controller's services, made known to
// the main frame, which stops and pauses it.
boost::shared_ptr<GuiFramework::HtmlFrameView> MakeInstallView(
    const std::wstring& pagePath, const GuiFramework::ViewContext& context,
    const std::shared_ptr<IPageServices>& services) {
  InstallPresenterHost host;
  host.getMainFrame = [services] { return services->GetMainFrame(); };
  host.isUpdating = [services] { return services->IsRequestRun(); };
  host.getLanguage = [services] { return services->GetLanguage(); };
  host.showForceClosePopup = [] { return ShowForceClosePopup(); };
  auto view = boost::shared_ptr<InstallView>(new InstallView(pagePath, context, std::move(host)));
  if (auto frame = boost::dynamic_pointer_cast<MainFrame>(services->GetMainFrame()))
    frame->SetInstallView(view);
  return view;
}

// The removal progress page, made known to the main frame, whose stop ends
// the removal.
boost::shared_ptr<GuiFramework::HtmlFrameView> MakeUninstallProgressView(
    const std::wstring& pagePath, const GuiFramework::ViewContext& context,
    const std::shared_ptr<IPageServices>& services) {
  auto view = boost::shared_ptr<UninstallProgressView>(
      new UninstallProgressView(pagePath, context, services, services));
  if (auto frame = boost::dynamic_pointer_cast<MainFrame>(services->GetMainFrame()))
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
      {"close-applications.htm", L"close-application", &MakePage<CloseView, IPageSwitch, IRunRequests>},

      {"custom-setup.htm", L"custom-setup", &MakePage<CustomOptionsView, IPageSwitch, ILanguageChoice>},

      {"error-details.html", L"error-details", &MakePage<DetailErrorView, IRunWindow>},

      {"free-disk-space.htm", L"disk-space-requirements", &MakePage<DiskView, IPageSwitch>},

      {"interrupted.htm", L"", &MakePage<InterruptedView>},

      {"modifing.htm", L"", &MakePage<ModifyProgressView, IPageSwitch, ISignatureCheck>},

      {"modyfing-finished.htm", L"", &MakePage<ModifyCompletedView, IRunWindow>},

      {"popup-silent.htm", L"download-and-install", &MakeInstallView},

      {"proxy.htm", L"proxy-settings", &MakePage<ProxyView, IPageSwitch>},

      {"remover.htm", L"", &MakePage<PrevProductRemoverView, IRunRequests>},

      {"removing-finished.htm", L"", &MakePage<UninstallCompletedView, IRunWindow>},

      {"removing-start.htm", L"", &MakePage<UninstallStartView, IPageSwitch>},

      {"removing.htm", L"", &MakeUninstallProgressView},

      {"repairing-finished.htm", L"", &MakePage<RepairCompletedView, IRunWindow>},

      {"repairing.htm", L"", &MakePage<RepairProgressView, IPageSwitch>},

      {"splash.htm", L"", MakePage<UpdateInstallerView>},

      {"uninstall-welcome.htm", L"installation-manager", &MakePage<UninstallWelcomeView, IPageSwitch, ISignatureCheck>},

      {"welcome.htm", L"", &MakePage<WelcomeView, IPageSwitch, IRunRequests>},
      // clang-format on
  };
  return table;
}

}  // namespace TrelisInstaller
