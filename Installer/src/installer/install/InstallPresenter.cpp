#include "install/InstallPresenter.h"

#include <new>

#include <winsim/files.h>
#include "cache/PackageFinder.h"
#include "config/ModulesInfo.h"
#include "downloader/Downloader.h"
#include "geoip/GeoIpDetector.h"
#include "install/FlowLog.h"
#include "install/MainModuleFeatures.h"
#include "install/MsiInstaller.h"
#include "install/PackageRecord.h"
#include "integration/FeatureMaker.h"
#include "integration/InstalledCopy.h"
#include "integration/TempCleanup.h"
#include "l10n/Localizer.h"
#include "log/Log.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "pages/IMainFarme.h"
#include "registry/RegistryWrapper.h"
#include "settings/IInstallerSettings.h"
#include "telemetry/StatImpl.h"
#include "update/UpdateMutex.h"
#include "version/InstallationRegistryKey.h"
#include "version/RunOutcome.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {

using Options::ExtraMode_t;

InstallPresenter::InstallPresenter(InstallPresenterHost host) : host_(std::move(host)) {}

InstallPresenter::~InstallPresenter() {
  {
    std::lock_guard lock(threadsLock_);
    shutdown_ = true;
  }
  StopAll();
  {
    boost::lock_guard lock(mainWaitLock_);
    mainWait_.notify_all();
  }
  std::vector<ThreadPtr> threads;
  {
    std::lock_guard lock(threadsLock_);
    threads = started_;
  }
  for (const ThreadPtr& thread : threads) thread->interrupt();
  for (const ThreadPtr& thread : threads) Join(thread);
  WithdrawIfNothingStayed();
}

void InstallPresenter::WithdrawIfNothingStayed() {
  std::wstring copy;
  {
    std::lock_guard lock(threadsLock_);
    copy = registeredCopy_;
  }
  if (copy.empty()) return;
  try {
    if (Options::OptionsImpl::Instance().GetInstalledModules() == tavr::None) WithdrawRegistration(copy);
  } catch (const std::exception& e) {
    LOG_INST(Error) << "The registration of the installer copy stays: " << e.what();
  }
}

InstallPresenter::ThreadPtr InstallPresenter::GetThread(const ThreadPtr& member) {
  std::lock_guard lock(threadsLock_);
  return member;
}

void InstallPresenter::SetThread(ThreadPtr& member, ThreadPtr thread) {
  std::lock_guard lock(threadsLock_);
  member = std::move(thread);
}

bool InstallPresenter::TimedJoin(const ThreadPtr& thread, int ms) {
  if (!thread || !thread->joinable()) return true;
  if (thread->get_id() == boost::this_thread::get_id()) return false;
  return thread->try_join_for(boost::chrono::milliseconds(ms));
}

void InstallPresenter::Join(const ThreadPtr& thread) {
  if (thread && thread->joinable() && thread->get_id() != boost::this_thread::get_id()) thread->join();
}

void InstallPresenter::WaitOrInterrupt(const ThreadPtr& thread, const char* what) {
  if (!thread || !thread->joinable() || thread->get_id() == boost::this_thread::get_id()) return;
  LOG_INST(Debug) << "Wait for " << what << " " << thread->get_id();
  if (!TimedJoin(thread, 5000)) {
    LOG_INST(Debug) << "Interrupt " << what << " " << thread->get_id();
    thread->interrupt();
  }
}

void InstallPresenter::ShowBalloon(int type) {
  if (const auto frame = host_.getMainFrame()) frame->ShowBalloon(static_cast<Balloon_t>(type));
}

bool InstallPresenter::IsCancelled() {
  if (!m_Cancel) return false;
  LOG_INST(Debug) << "Canceled DownloadInstallThrd ...";
  StatImpl::Instance().SetInstallerError(L"DownloadInstall modules cancelled.",
                                         static_cast<int>(InstallerExitCode::Cancel));
  return true;
}

void InstallPresenter::DownloadInstall() {
  if (!TimedJoin(GetThread(m_DownloadInstallThrd), 1000)) return;
  if (!TryRunUpdate()) {
    // Another installer process updates the product: this run cannot go on.
    LOG_INST(Error) << "Update already run by another installer";
    StatImpl::Instance().SetInstallerError(L"Another installer is running.",
                                           static_cast<int>(InstallerExitCode::InstallerAlreadyLaunched));
    RecordFailedResult(InstallerExitCode::InstallerAlreadyLaunched);
    m_FailedModules.fetch_or(Options::OptionsImpl::Instance().GetModules());
    SettleRunOutcome(InstallerExitCode::InstallerAlreadyLaunched);
    ShowBalloon(static_cast<int>(Balloon_t::Failed));
    return;
  }
  LOG_INST(Debug) << "Start download and install thread ...";
  SetThread(m_DownloadInstallThrd, Start([this] { DownloadInstallThrd(); }));
}

void InstallPresenter::DownloadInstallThrd() {
  try {
    m_Cancel = false;
    boost::this_thread::interruption_point();
    DownloadInstallSequence();
  } catch (const boost::thread_interrupted&) {
    LOG_INST(Warning) << "thread_interrupted";
  } catch (const std::bad_alloc&) {
    StatImpl::Instance().SetInstallerError(L"Cannot allocate memory",
                                           static_cast<int>(InstallerExitCode::FatalError));
    SettleRunOutcome(InstallerExitCode::FatalError);
    ShowBalloon(static_cast<int>(Balloon_t::Failed));
  }
}

void InstallPresenter::DownloadInstallSequence() {
  auto& options = Options::OptionsImpl::Instance();
  LOG_INST(Debug) << "Start download and install ...";
  GeoIpDetector::SaveLocationInfoCache();
  if (IsCancelled()) return;
  if (options.GetExtraMode() == ExtraMode_t::Update) RemoveCommonDirShortcut();
  if (IsCancelled()) return;
  if (options.GetExtraMode() == ExtraMode_t::Plain) options.SetExtraMode(ExtraMode_t::Install);
  const std::wstring copy = CopyRegApplication(false);
  if (copy.empty() || !PathFileExistsW(copy.c_str())) return CopyFailed();
  {
    std::lock_guard lock(threadsLock_);
    registeredCopy_ = copy;
  }
  if (IsCancelled()) return;
  GetPackageFinder().WaitForProcessing();
  RegistryWrapper::SaveString(HKEY_CURRENT_USER, GetProductRegistryKey(), L"locale", host_.getLanguage());
  if (IsCancelled()) return;
  LOG_INST(Debug) << "Save origin downloader params ...";
  WebDownloaderData::Instance().Impl().SaveOriginDownloaderParams();
  if (IsCancelled()) return;
  UninstallModules();
  if (options.GetApplyMainModuleFeatures()) ApplyFeatures();
  if (IsCancelled()) return;
  LOG_INST(Debug) << "Checking installed modules ...";
  CheckInstalledModules();
  ThreadPtr main;
  {
    std::lock_guard lock(threadsLock_);
    if (const auto it = m_DownloadThreads.find(GetModulesInfo().at(tavr::Main).name);
        it != m_DownloadThreads.end())
      main = it->second;
  }
  Join(main);
  if (m_Cancel) return;
  LOG_INST(Debug) << "Start m_CheckerThrd ...";
  StartChecker();
}

void InstallPresenter::CopyFailed() {
  auto& options = Options::OptionsImpl::Instance();
  const std::wstring text = options.GetExtraMode() == ExtraMode_t::Update ? L"Cannot finish update process"
                                                                          : L"Cannot finish install process";
  LOG_INST(Error) << text;
  if (!StatImpl::Instance().HasInstallerError())
    StatImpl::Instance().SetInstallerError(text, static_cast<int>(InstallerExitCode::UpdateInstallerFail));
  const std::wstring& main = GetModulesInfo().at(tavr::Main).name;
  if (options.GetProperty(main).empty()) options.SetProperty(main, text);
  RecordFailedResult(InstallerExitCode::UpdateInstallerFail);
  m_FailedModules.fetch_or(tavr::Main);
  SettleRunOutcome(InstallerExitCode::UpdateInstallerFail);
  ShowBalloon(static_cast<int>(Balloon_t::Failed));
}

void InstallPresenter::CheckInstalledModules() {
  auto& options = Options::OptionsImpl::Instance();
  const unsigned candidates = m_Retry ? options.GetInstalledModules() : options.GetInstalledModulesAtStart();
  unsigned modules = options.GetModules();
  unsigned outOfDate = 0;
  if (candidates != 0) {
    outOfDate = options.GetOutOfDateModules(
        static_cast<tavr::ModulesConfiguration>(tavr::Main | tavr::Edit | tavr::OCR), false, false, nullptr,
        m_Retry);
    if (outOfDate & Options::OutOfDateFailed) outOfDate = 0;
  }
  bool upToDate = false;
  std::wstring current;
  for (const tavr::ModulesConfiguration module : {tavr::Main, tavr::Edit, tavr::OCR}) {
    if (!(candidates & module) || (outOfDate & module)) continue;
    modules &= ~static_cast<unsigned>(module);
    SetInstalledState(module, true);
    upToDate = true;
    if (current.empty()) current = RecordedPackage(GetModulesInfo().at(module).name);
  }
  if (upToDate) CompleteRegistration(current);
  if (m_Retry || (modules != 0 && options.GetExtraMode() != ExtraMode_t::Update))
    options.SetModules(static_cast<tavr::ModulesConfiguration>(modules));
  modules |= outOfDate & candidates;
  if (modules != 0) {
    LOG_INST(Debug) << "DownloadModules, config:" << Hex(modules);
    DownloadAndInstallModules(flags_wrapper<unsigned>(modules));
    return;
  }
  const ExtraMode_t mode = options.GetExtraMode();
  if (mode == ExtraMode_t::Update) {
    std::wstring message = L"Installation warning. Already up to date.";
    StatImpl::Instance().SetInstallerError(message, static_cast<int>(InstallerExitCode::ModuleUpToDate));
    if (!options.GetAppVersionText().empty()) message += L" Cannot update v." + options.GetAppVersionText();
    LOG_INST(Warning) << message;
  }
  if (mode == ExtraMode_t::Update || mode == ExtraMode_t::ModuleRequest) {
    // Nothing was left to install: the run is complete as it stands.
    SettleRunOutcome(InstallerExitCode::Success);
    LOG_INST(Debug) << "Show Completed view ...";
    ShowBalloon(static_cast<int>(Balloon_t::Completed));
  }
  options.SetExtraMode(ExtraMode_t::Plain);
}

void InstallPresenter::RetryDownloadInstall() {
  const ThreadPtr previous = GetThread(m_DownloadInstallThrd);
  if (!TimedJoin(previous, 1000)) {
    LOG_INST(Debug) << "Wait for download-install-thread ..." << previous->get_id();
    Join(previous);
  }
  // What the new attempt comes to is the run's outcome.
  ReopenRunOutcome();
  LOG_INST(Debug) << "Start Retry download and install thread ...";
  SetThread(m_DownloadInstallThrd, Start([this] { RetryDownloadInstallThrd(); }));
}

void InstallPresenter::RetryDownloadInstallThrd() {
  try {
    boost::this_thread::interruption_point();
    LOG_INST(Debug) << "Retry download and install ...";
    m_Cancel = false;
    m_Retry = true;
    if (IsCancelled()) return;
    GetPackageFinder().Reset();
    Options::OptionsImpl::Instance().ClearProperties();
    StatImpl::Instance().ClearInstallerError();
    m_FailedModules = 0;
    m_FailedResult = InstallerExitCode::Success;
    // A module left active by a stopped run is started again.
    m_ActiveModules = 0;
    if (IsCancelled()) return;
    InitModuleWorkers();
    if (IsCancelled()) return;
    LOG_INST(Debug) << "Checking installed modules ...";
    CheckInstalledModules();
    LOG_INST(Debug) << "Wait for download-install-threads ...";
    ThreadPtr main;
    {
      std::lock_guard lock(threadsLock_);
      if (const auto it = m_DownloadThreads.find(GetModulesInfo().at(tavr::Main).name);
          it != m_DownloadThreads.end())
        main = it->second;
    }
    if (main && main->joinable()) {
      LOG_INST(Debug) << "Wait for " << main->get_id();
      Join(main);
    }
    if (m_Cancel) return;
    LOG_INST(Debug) << "Start m_CheckerThrd ...";
    StartChecker();
  } catch (const boost::thread_interrupted&) {
    LOG_INST(Warning) << "thread_interrupted";
  }
}

void InstallPresenter::StopAll() {
  LOG_INST(Debug) << "Canceling ...";
  m_Cancel = true;
  {
    boost::lock_guard lock(mainWaitLock_);
    mainWait_.notify_all();
  }
  std::vector<ThreadPtr> downloads;
  ThreadPtr install, sequence;
  {
    std::lock_guard lock(threadsLock_);
    for (const auto& [bit, downloader] : m_Downloaders) downloader->Cancel();
    for (const auto& [bit, installer] : m_MsiInstallers) installer->Cancel();
    for (const auto& [name, thread] : m_DownloadThreads) downloads.push_back(thread);
    install = m_InstallThrd;
    sequence = m_DownloadInstallThrd;
  }
  for (const ThreadPtr& thread : downloads) WaitOrInterrupt(thread, "download-thread");
  WaitOrInterrupt(install, "install-thread");
  WaitOrInterrupt(sequence, "download-install-thread");
  {
    std::lock_guard lock(threadsLock_);
    if (m_DownloadProgressView) m_DownloadProgressView->SetView(nullptr);
    if (m_InstallProgressView) m_InstallProgressView->SetView(nullptr);
  }
  LOG_INST(Debug) << "Canceling - done";
}

void InstallPresenter::GotoSilentMode() {
  LOG_INST(Debug) << "Silent mode";
  if (m_Cancel) return;
  auto& options = Options::OptionsImpl::Instance();
  if (!options.HasEditOrOcrModule()) return;
  const ExtraMode_t mode = options.GetExtraMode();
  if (mode == ExtraMode_t::Update || mode == ExtraMode_t::ModuleRequest)
    RestoreShortcuts();
  else
    ExecDefaultSettings();
  SetInstalledState(tavr::Main, false);
  {
    // The modules that remain download where nobody watches.
    std::lock_guard lock(threadsLock_);
    for (const auto& [module, downloader] : m_Downloaders) downloader->SetUnattended();
  }
  // The window goes away without its Close, which would stop the modules that remain.
  if (const auto frame = host_.getMainFrame()) {
    frame->SetVisible(false);
    frame->ShowBalloon(Balloon_t::GoInBackground);
  }
}

void InstallPresenter::ModifyModuleFeatures(const std::wstring& moduleName) {
  if (moduleName != GetModulesInfo().at(tavr::Main).name) return;
  SetThread(m_ModifyFeaturesThrd, Start([this] { ModifyFeaturesOfMainModule(); }));
}

void InstallPresenter::ApplyFeatures() {
  auto& options = Options::OptionsImpl::Instance();
  if (ApplyMainModuleFeatures(options) == InstallerExitCode::InstallModuleFail)
    m_FailedModules.fetch_or(tavr::Main);
}

void InstallPresenter::ModifyFeaturesOfMainModule() {
  try {
    ApplyFeatures();
    LOG_INST(Debug) << "Start m_CheckerThrd ...";
    StartChecker();
  } catch (const boost::thread_interrupted&) {
    LOG_INST(Warning) << "thread_interrupted";
  }
}

void InstallPresenter::StartChecker() {
  SetThread(m_CheckerThrd, Start([this] { ThreadChecker(); }));
}

void InstallPresenter::WaitForChecker() {
  for (;;) {
    const ThreadPtr checker = GetThread(m_CheckerThrd);
    const ThreadPtr sequence = GetThread(m_DownloadInstallThrd);
    Join(sequence);
    Join(checker);
    if (GetThread(m_CheckerThrd) == checker) return;
  }
}

}  // namespace TrelisInstaller
