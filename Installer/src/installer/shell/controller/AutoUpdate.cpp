#include "controller/AutoUpdate.h"

#include <iomanip>
#include <sstream>

#include <boost/make_shared.hpp>

#include "autoupdate/AutoUpdater.h"
#include "controller/TrayAndWindow.h"
#include "log/Log.h"
#include "options/OptionsImpl.h"
#include "pages/Balloon.h"
#include "pages/IMainFarme.h"
#include "telemetry/StatImpl.h"

namespace TrelisInstaller {
namespace {

constexpr InstallerMode kModeAutoUpdateApp = 12;

}  // namespace

AutoUpdateControl::AutoUpdateControl(ControllerState& state, PageSwitcher& pages,
                                     AppDetectionThread& detection, std::function<bool()> isUiUp)
    : state_(state), pages_(pages), detection_(detection), isUiUp_(std::move(isUiUp)) {}

void AutoUpdateControl::AutoUpdate(unsigned mode) {
  StatImpl::Instance().SetInstallerMode(kModeAutoUpdateApp);
  if (state_.autoUpdater) {
    LOG_INST(Warning) << "AutoUpdate application is already in progress ... ";
    if (state_.mainFrame) state_.mainFrame->ShowBalloon(Balloon_t::AutoUpdate);
    return;
  }
  LOG_INST(Debug) << "AutoUpdate application ...";
  AutoUpdaterHost host;
  host.getMainFrame = [this] { return isUiUp_() ? state_.mainFrame : boost::shared_ptr<IMainFarme>(); };
  host.isUiUp = isUiUp_;
  host.areAppsRunning = [this] { return isUiUp_() && detection_.AreAppsRunning(); };
  host.restartAppDetection = [this] {
    if (isUiUp_()) detection_.Start();
  };
  host.showCloseApplicationsPage = [this] {
    if (isUiUp_()) ShowCloseApplicationsPage();
  };
  state_.autoUpdater = boost::make_shared<AutoUpdater>(std::move(host));
  Options::IOptions& options = Options::OptionsImpl::Instance();
  options.SetExtraMode(Options::ExtraMode_t::AutoUpdate);
  state_.requestRun = true;
  if (!state_.mainFrame) {
    LOG_INST(Error) << "Update fail. m_MainFrame doesn't exists";
    return;
  }
  options.SetModules(options.GetInstalledModulesAtStart());
  std::ostringstream text;
  text << "0x" << std::hex << std::setw(8) << std::setfill('0') << mode;
  LOG_INST(Debug) << "AutoUpdate application, mode = " << text.str();
  GoToTray(state_);
  state_.mainFrame->SetAutoUpdater(state_.autoUpdater);
  // The run shows its balloon once it has found work to do.
  state_.autoUpdater->DoWork();
}

void AutoUpdateControl::ContinueInBackground(bool background) {
  if (!state_.autoUpdater) return;
  state_.autoUpdater->Restart(background);
  if (!state_.mainFrame) return;
  RemoveTrayIcon(state_);
  // Back in the tray; the run shows its balloon once it has found work to do.
  GoToTray(state_);
}

void AutoUpdateControl::ShowCloseApplicationsPage() {
  if (!state_.mainFrame) return;
  state_.mainFrame->CloseBalloon();
  RemoveTrayIcon(state_);
  pages_.ShowView(kCloseAppsPage, true);
  DisableCloseButton(state_);
  state_.mainFrame->SetVisible(true);
}

}  // namespace TrelisInstaller
