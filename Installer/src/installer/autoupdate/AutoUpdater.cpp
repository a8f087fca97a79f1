#include "autoupdate/AutoUpdater.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <utility>

#include <boost/chrono.hpp>

#include "log/Log.h"
#include "options/OptionsImpl.h"
#include "pages/IMainFarme.h"
#include "telemetry/StatImpl.h"
#include "version/RunOutcome.h"

namespace TrelisInstaller {

namespace {

// What a finished worker may still take to return from its thread.
constexpr int kFinishedWorkerWait = 10;

std::wstring ThreadIdText(const boost::thread& thread) {
  std::wostringstream text;
  text << thread.get_id();
  return text.str();
}

}  // namespace

void ShowActionProgress(const AutoUpdaterHost& host, const ModeLabelInfo& record) {
  if (!host.isUiUp()) return;
  if (auto frame = host.getMainFrame()) frame->SetCurrentModeLabel(record);
}

AutoUpdater::AutoUpdater(AutoUpdaterHost host) : m_Host(std::move(host)) {}

AutoUpdater::~AutoUpdater() {
  if (!m_WorkThread.joinable()) return;
  // The worker holds the object while it runs: it has left its run by now.
  if (m_WorkThread.get_id() == boost::this_thread::get_id()) {
    m_WorkThread.detach();
    return;
  }
  LOG_INST(Warning) << L"Waiting for auto update thread ...";
  if (m_WorkThread.try_join_for(boost::chrono::seconds(kFinishedWorkerWait))) {
    LOG_INST(Warning) << L"Waiting for auto update thread - OK";
  } else {
    LOG_INST(Error) << L"The auto update thread did not end; it holds nothing of the updater";
    m_WorkThread.detach();
  }
}

void AutoUpdater::DoWork() {
  LOG_INST(Info) << L"Preparing auto update ...";
  if (m_WorkThread.joinable() && !m_WorkThread.try_join_for(boost::chrono::seconds(1))) {
    LOG_INST(Warning) << L"Auto update thread already in progress ...";
    return;
  }
  LOG_INST(Info) << L"Starting auto update thread ...";
  // The thread keeps its function until it is joined: the run's hold goes with the run.
  m_WorkThread = boost::thread([holder = shared_from_this()]() mutable {
    const boost::shared_ptr<AutoUpdater> self = std::move(holder);
    if (self->m_Host.run)
      self->m_Host.run(*self);
    else
      self->DoWorkThrd();
  });
}

void AutoUpdater::Restart(bool background) {
  m_Background.exchange(background);
  m_Failed.exchange(false);
  m_CloseApplicationsShown.exchange(false);
  const auto frame = m_Host.getMainFrame();
  if (!frame || !frame->IsClosing()) m_Stop.exchange(false);
  Options::OptionsImpl::Instance().ClearProperties();
  StatImpl::Instance().ClearInstallerError();
  // The user tries again: what the new run comes to is the run's outcome.
  ReopenRunOutcome();
  DoWork();
}

bool AutoUpdater::Stop() {
  m_Stop.exchange(true);
  {
    std::lock_guard<std::mutex> lock(m_ActiveLock);
    if (auto downloader = m_Downloader.lock()) downloader->Cancel();
    if (m_MSIInstaller) m_MSIInstaller->Cancel();
  }
  if (!m_WorkThread.joinable()) return false;
  LOG_INST(Debug) << L"Wait for work thread " << ThreadIdText(m_WorkThread);
  if (m_WorkThread.try_join_for(boost::chrono::seconds(10))) return true;
  LOG_INST(Debug) << L"Interrupt work-thread " << ThreadIdText(m_WorkThread);
  m_WorkThread.interrupt();
  return false;
}

void AutoUpdater::PauseActive(bool pause) {
  LOG_INST(Debug) << L"PauseActive " << (pause ? 1 : 0);
  std::lock_guard<std::mutex> lock(m_ActiveLock);
  if (auto downloader = m_Downloader.lock()) downloader->Pause(pause);
  if (m_MSIInstaller) m_MSIInstaller->Pause(pause);
}

void AutoUpdater::SetDownloader(const std::shared_ptr<Downloader>& downloader) {
  std::lock_guard<std::mutex> lock(m_ActiveLock);
  m_Downloader = downloader;
}

void AutoUpdater::SetInstaller(const std::shared_ptr<MsiInstaller>& installer) {
  std::lock_guard<std::mutex> lock(m_ActiveLock);
  m_MSIInstaller = installer;
}

Downloader::ProgressFunction AutoUpdater::DownloadProgress(int action) {
  return [this, action](unsigned percent, double done, double total) {
    OnDownloadProgress(percent, done, total, action);
  };
}

MsiInstaller::ProgressCallback AutoUpdater::InstallProgress(int action) {
  return [this, action](int percent) { OnInstallProgress(percent, action); };
}

void AutoUpdater::OnDownloadProgress(unsigned percent, double done, double total, int action) {
  ModeLabelInfo record;
  record.type = action;
  record.downloadPercent = static_cast<int>(percent);
  record.downloadedBytes = static_cast<int>(static_cast<std::int64_t>(done));
  record.totalBytes = static_cast<int>(static_cast<std::int64_t>(total));
  ShowActionProgress(m_Host, record);
}

void AutoUpdater::OnInstallProgress(int percent, int action) {
  ModeLabelInfo record;
  record.type = action;
  record.installPercent = std::min(percent, 100);
  ShowActionProgress(m_Host, record);
}

}  // namespace TrelisInstaller
