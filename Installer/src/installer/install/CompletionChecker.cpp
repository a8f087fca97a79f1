// The completion checker, which decides once the workers have ended whether
// the run succeeded or failed, and the removal of deselected modules.
#include <winsim/com.h>

#include "config/ModulesInfo.h"
#include "install/InstallPresenter.h"
#include "install/UninstallHelper.h"
#include "integration/FeatureMaker.h"
#include "integration/RunningAppChecker.h"
#include "l10n/Localizer.h"
#include "log/Log.h"
#include "options/OptionsImpl.h"
#include "os/ComInitializer.h"
#include "pages/IMainFarme.h"
#include "settings/InstallerSettingsImpl.h"
#include "settings/OptionFlag.h"
#include "version/RunOutcome.h"

namespace TrelisInstaller {

using Options::ExtraMode_t;

namespace {

// The show flag of an e-mail window after the install: no default settings here.
constexpr std::uint32_t kEmailWindowFollows = 4;

}  // namespace

void InstallPresenter::ThreadChecker() {
  auto& options = Options::OptionsImpl::Instance();
  bool done = false;
  try {
    while (!done && !m_Cancel && !shutdown_) {
      boost::this_thread::interruption_point();
      LOG_INST(Debug) << "ThreadChecker tick";
      const auto frame = host_.getMainFrame();
      if (!frame || frame->IsClosing()) break;
      if (m_RunningWorkers == 0 && TimedJoin(GetThread(m_DownloadInstallThrd), 1000)) {
        LOG_INST(Debug) << "ThreadChecker tick2";
        const bool failed = HasFailed();
        // All work has ended: what it came to is the run's outcome, known before the last balloon shows.
        if (failed || m_MainInstalled || host_.isUpdating()) SettleRunOutcome(GetRunResult());
        if (host_.isUpdating()) {
          done = true;
          const ExtraMode_t mode = options.GetExtraMode();
          if (mode == ExtraMode_t::Update || mode == ExtraMode_t::ModuleRequest) {
            if (failed) {
              LOG_INST(Debug) << "Show Progress view ...";
              if (GetView()) ShowBalloon(static_cast<int>(Balloon_t::Progress));
            } else {
              if (mode == ExtraMode_t::Update) RestoreShortcuts();
              LOG_INST(Debug) << "Show Completed view ...";
              ShowBalloon(static_cast<int>(Balloon_t::Completed));
            }
          } else if (IInstallView* view = GetView()) {
            view->CloseMainWindow();
          }
        } else if (m_MainInstalled && !failed) {
          PostInstallSequence();
          done = true;
        } else if (failed) {
          LOG_INST(Debug) << "Show Progress view ...";
          if (GetView()) ShowBalloon(static_cast<int>(Balloon_t::Progress));
          done = true;
        }
      }
      if (done) break;
      LOG_INST(Warning) << "ThreadChecker: waiting for the workers ...";
      boost::this_thread::sleep_for(boost::chrono::milliseconds(1000));
    }
  } catch (const boost::thread_interrupted&) {
  }
  LOG_INST(Debug) << "ThreadChecker finished";
}

void InstallPresenter::PostInstallSequence() {
  LOG_INST(Debug) << "ThreadChecker - postInstallSequence";
  auto& options = Options::OptionsImpl::Instance();
  const std::uint32_t showFlags = InstallerSettingsImpl::Instance().GetShowFlags();
  {
    const ComInitializer com(COINIT_APARTMENTTHREADED);
    if (!(showFlags & kEmailWindowFollows)) ExecDefaultSettings();
  }
  if (!(showFlags & kEmailWindowFollows) && (options.GetOptionFlags() & Options::RunApplication) &&
      options.GetModules() != tavr::Main) {
    LOG_INST(Debug) << "Show Completed view ...";
    ShowBalloon(static_cast<int>(Balloon_t::Completed));
  } else if (IInstallView* view = GetView()) {
    view->CloseMainWindow();
  }
}

void InstallPresenter::UninstallModules() {
  LOG_INST(Debug) << "starting uninstall ...";
  auto& options = Options::OptionsImpl::Instance();
  const unsigned installed = options.GetInstalledModulesAtStart();
  const unsigned selected = options.GetModules();
  for (const tavr::ModulesConfiguration module : {tavr::Edit, tavr::OCR, tavr::Main}) {
    if (!(installed & module) || (selected & module)) continue;
    Join(GetThread(m_UninstallThrd));
    const std::wstring name = GetModulesInfo().at(module).name;
    LOG_INST(Debug) << L"starting uninstall " << name << L" ...";
    SetThread(m_UninstallThrd, Start([this, name] { UninstallThrd(name); }));
  }
}

void InstallPresenter::UninstallThrd(std::wstring moduleName) {
  LOG_INST(Debug) << L"uninstalling " << moduleName;
  try {
    if (RunningAppChecker::IsZentiAppRunning()) {
      const ComInitializer com(COINIT_APARTMENTTHREADED);
      if (RunningAppChecker::StopUserApps(host_.showForceClosePopup)) {
        LOG_INST(Debug) << L"uninstalling " << moduleName << L"canceled by user";
        return;
      }
    }
    if (!UninstallModuleByName(moduleName)) {
      // The module stays; the run ends failed so that the user learns of it.
      Options::OptionsImpl::Instance().SetProperty(
          moduleName, __getttext_translate(L"A problem occurred during the installation process."));
    }
  } catch (const boost::thread_interrupted&) {
    LOG_INST(Warning) << "thread_interrupted";
  } catch (...) {
    LOG_INST(Error) << L"Failed to uninstall " << moduleName << L"! Unknown error!";
    Options::OptionsImpl::Instance().SetProperty(
        moduleName, __getttext_translate(L"A problem occurred during the installation process."));
  }
}

}  // namespace TrelisInstaller
