// One run of the module auto-update on the worker: the out-of-date modules
// and the version on offer, their packages from the cache or the server, the
// install, and the run's report (analytics error, module error text, balloon).
#include <boost/thread/exceptions.hpp>

#include <winsim/text.h>

#include "autoupdate/AutoUpdater.h"
#include "config/ModulesInfo.h"
#include "geoip/GeoIpDetector.h"
#include "integration/TempCleanup.h"
#include "log/Log.h"
#include "options/ModulesToPutBack.h"
#include "options/OptionsImpl.h"
#include "pages/Balloon.h"
#include "pages/IMainFarme.h"
#include "telemetry/StatImpl.h"
#include "version/RunOutcome.h"

namespace TrelisInstaller {

void AutoUpdater::ShowBalloon(int type) {
  if (!m_Host.isUiUp()) return;
  if (const auto frame = m_Host.getMainFrame()) frame->ShowBalloon(static_cast<Balloon_t>(type));
}

void AutoUpdater::EndRun() {
  const auto frame = m_Host.getMainFrame();
  if (!frame) return;
  // The balloon the request put up goes first: nothing is left to answer.
  frame->CloseBalloon();
  frame->Close();
}

void AutoUpdater::DoWorkThrd() {
  try {
    Run();
  } catch (const boost::thread_interrupted&) {
    // Only the main frame's stop interrupts the worker.
    LOG_INST(Warning) << L"auto update thread interrupted";
    SettleRunOutcome(InstallerExitCode::Cancel);
  } catch (const std::exception& e) {
    LOG_INST(Error) << L"auto update thread failed:" << e.what();
    m_Failed.exchange(true);
    SettleRunOutcome(InstallerExitCode::InstallModuleFail);
    StatImpl::Instance().SetInstallerError(L"auto update thread failed:" + winsim::FromUtf8(e.what()),
                                           static_cast<int>(InstallerExitCode::InstallModuleFail));
    ShowBalloon(static_cast<int>(Balloon_t::AutoUpdate));
  } catch (...) {
    LOG_INST(Error) << L"auto update thread failed: Unknown Error!";
    m_Failed.exchange(true);
    SettleRunOutcome(InstallerExitCode::InstallModuleFail);
    StatImpl::Instance().SetInstallerError(L"auto update thread failed: Unknown Error!",
                                           static_cast<int>(InstallerExitCode::InstallModuleFail));
    ShowBalloon(static_cast<int>(Balloon_t::AutoUpdate));
  }
}

void AutoUpdater::ReportFailure(const wchar_t* step, InstallerExitCode result) {
  const std::wstring text =
      std::wstring(step) + (result == InstallerExitCode::Cancel ? L" cancelled." : L" error.");
  if (result == InstallerExitCode::Cancel) {
    LOG_INST(Warning) << text;
  } else {
    LOG_INST(Error) << text << L" " << winsim::FromUtf8(InstallerExitCodeToString(result));
  }
  StatImpl::Instance().SetInstallerError(text, static_cast<int>(result));
}

void AutoUpdater::Run() {
  GeoIpDetector::SaveLocationInfoCache();
  RemoveCommonDirShortcut();

  auto& options = Options::OptionsImpl::Instance();
  const tavr::ModulesConfiguration atStart = options.GetInstalledModulesAtStart();
  tavr::ModulesConfiguration outOfDate = tavr::None;
  if (atStart != tavr::None) {
    outOfDate = options.GetOutOfDateModules(atStart, false, true, &m_ProspectiveAppVersion, false);
    // The target is the version on offer; an earlier query of the process
    // answered the modules without it.
    if (outOfDate != Options::OutOfDateFailed && outOfDate != tavr::None &&
        m_ProspectiveAppVersion == Config::FileVersion())
      outOfDate = options.GetOutOfDateModules(atStart, false, true, &m_ProspectiveAppVersion, true);
  }
  // Modules that an earlier update removed and did not install again go in with this update, or at the
  // installed Main's version when nothing is out of date; those installed are back already.
  ForgetModulesToPutBack(atStart);
  const tavr::ModulesConfiguration toPutBack = MissingModulesToPutBack(atStart);
  if (toPutBack != tavr::None && outOfDate == tavr::None) m_ProspectiveAppVersion = options.GetAppVersion();
  LOG_INST(Debug) << L"Do auto update, out of date modules flags: 0x" << std::hex
                  << static_cast<unsigned>(outOfDate) << L", modules to put back: 0x"
                  << static_cast<unsigned>(toPutBack) << std::dec << L", prospectiveAppVersion: "
                  << m_ProspectiveAppVersion.ToWString();

  if (outOfDate == Options::OutOfDateFailed) {
    m_Failed.exchange(true);
    const std::wstring text = L"Update error. Cannot get out of date modules.";
    LOG_INST(Error) << text;
    StatImpl::Instance().SetInstallerError(text, static_cast<int>(InstallerExitCode::InstallModuleFail));
    options.SetProperty(GetMainModuleName(), text);
    // The out-of-date query asks the download server for Main's package: its refusal is the download's.
    SettleRunOutcome(InstallerExitCode::DownloadModuleFail);
    ShowBalloon(static_cast<int>(Balloon_t::Progress));
    return;
  }
  const tavr::ModulesConfiguration modules = outOfDate | toPutBack;
  if (modules == tavr::None) {
    m_Failed.exchange(true);
    StatImpl::Instance().SetInstallerError(L"Update warning. Already up to date.",
                                           static_cast<int>(InstallerExitCode::ModuleUpToDate));
    // Nothing to do is no failure for anybody to look at: the run ends at once, without a balloon.
    LOG_INST(Info) << L"Nothing to update: every module is up to date";
    SettleRunOutcome(InstallerExitCode::ModuleUpToDate);
    EndRun();
    return;
  }
  // There is work: the user sees it in the balloon from here on.
  ShowBalloon(static_cast<int>(Balloon_t::AutoUpdate));

  CollectCachedPackages(modules);
  LOG_INST(Info) << L"Downloading modules " << m_ProspectiveAppVersion.ToWString() << L" ...";
  InstallerExitCode result = DownloadModules(modules);
  if (m_Failed) {
    ReportFailure(L"Download modules", result);
  } else if (IsSuccessExitCode(result)) {
    result = Install();
    if (m_Failed) ReportFailure(L"Install modules", result);
  }
  // The packages are held no longer than the run that checked them.
  m_ModulePackages.clear();

  if (m_Failed) {
    // The first failed module's code, or the cancel.
    SettleRunOutcome(result);
    if (result != InstallerExitCode::Cancel) ShowBalloon(static_cast<int>(Balloon_t::AutoUpdate));
  } else if (!m_CloseApplicationsShown) {
    SettleRunOutcome(InstallerExitCode::Success);
    LOG_INST(Debug) << L"Show Completed view ...";
    ShowBalloon(static_cast<int>(Balloon_t::Completed));
  }
}

InstallerExitCode AutoUpdater::DownloadModules(tavr::ModulesConfiguration modules) {
  const std::pair<tavr::ModulesConfiguration, int> order[] = {
      {tavr::Main, 1}, {tavr::Edit, 2}, {tavr::OCR, 3}};
  for (const auto& [module, action] : order) {
    if ((modules & module) == tavr::None || m_ModulePackages.count(module)) continue;
    const InstallerExitCode result = DownloadModuleById(module, action);
    if (!IsSuccessExitCode(result)) {
      m_Failed.exchange(true);
      return result;
    }
  }
  return InstallerExitCode::Success;
}

}  // namespace TrelisInstaller
