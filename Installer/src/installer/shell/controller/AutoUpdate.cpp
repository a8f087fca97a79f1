// The controller's automatic update of the installed modules: one updater
// per process working in the notification area, restarted after the
// close-applications page or from the balloon.
#include <iomanip>
#include <sstream>

#include <boost/make_shared.hpp>

#include "autoupdate/AutoUpdater.h"
#include "controller/ViewHolderImpl.h"
#include "log/Log.h"
#include "options/OptionsImpl.h"
#include "pages/Balloon.h"
#include "pages/IMainFarme.h"
#include "telemetry/StatImpl.h"

using namespace TrelisInstaller;

namespace {

constexpr InstallerMode kModeAutoUpdateApp = 12;

// The controller while its user interface is up; null once it is going.
ViewHolderImpl* LiveController() {
  return ViewHolderImpl::IsGuiInitialized() ? ViewHolderImpl::Instance() : nullptr;
}

AutoUpdaterHost ControllerUpdaterHost() {
  AutoUpdaterHost host;
  host.getMainFrame = [] {
    ViewHolderImpl* controller = LiveController();
    return controller ? controller->GetMainFrame() : boost::shared_ptr<IMainFarme>();
  };
  host.isUiUp = [] { return ViewHolderImpl::IsGuiInitialized(); };
  host.areAppsRunning = [] {
    ViewHolderImpl* controller = LiveController();
    return controller && controller->AreAppsRunning();
  };
  host.restartAppDetection = [] {
    if (ViewHolderImpl* controller = LiveController()) controller->StartFeatureDetection();
  };
  host.showCloseApplicationsPage = [] {
    if (ViewHolderImpl* controller = LiveController()) controller->ShowCloseApplicationsPage();
  };
  return host;
}

}  // namespace

void ViewHolderImpl::AutoUpdate(unsigned mode) {
  StatImpl::Instance().SetInstallerMode(kModeAutoUpdateApp);
  if (m_AutoUpdater) {
    LOG_INST(Warning) << "AutoUpdate application is already in progress ... ";
    if (m_MainFrame) m_MainFrame->ShowBalloon(Balloon_t::AutoUpdate);
    return;
  }
  LOG_INST(Debug) << "AutoUpdate application ...";
  m_AutoUpdater = boost::make_shared<AutoUpdater>(ControllerUpdaterHost());
  Options::IOptions& options = Options::OptionsImpl::Instance();
  options.SetExtraMode(Options::ExtraMode_t::AutoUpdate);
  m_RequestRun = true;
  if (!m_MainFrame) {
    LOG_INST(Error) << "Update fail. m_MainFrame doesn't exists";
    return;
  }
  options.SetModules(options.GetInstalledModulesAtStart());
  std::ostringstream text;
  text << "0x" << std::hex << std::setw(8) << std::setfill('0') << mode;
  LOG_INST(Debug) << "AutoUpdate application, mode = " << text.str();
  GoToTray();
  m_MainFrame->SetAutoUpdater(m_AutoUpdater);
  m_AutoUpdater->DoWork();
  m_MainFrame->ShowBalloon(Balloon_t::AutoUpdate);
}

void ViewHolderImpl::ContinueInBackground(bool background) {
  if (!m_AutoUpdater) return;
  m_AutoUpdater->Restart(background);
  if (!m_MainFrame) return;
  RemoveTrayIcon();
  GoToTray();
  m_MainFrame->ShowBalloon(Balloon_t::AutoUpdate);
}

void ViewHolderImpl::ShowCloseApplicationsPage() {
  if (!m_MainFrame) return;
  m_MainFrame->CloseBalloon();
  RemoveTrayIcon();
  ShowView(kCloseAppsPage, true);
  DisableCloseButton();
  m_MainFrame->SetVisible(true);
}
