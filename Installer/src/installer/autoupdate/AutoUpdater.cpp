#include "autoupdate/AutoUpdater.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <utility>

#include <boost/chrono.hpp>

#include "log/Log.h"
#include "pages/IMainFarme.h"

namespace TrelisInstaller {

namespace {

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
  if (m_WorkThread.joinable()) {
    LOG_INST(Warning) << L"Waiting for auto update thread ...";
    m_WorkThread.join();
    LOG_INST(Warning) << L"Waiting for auto update thread - OK";
  }
}

void AutoUpdater::DoWork() {
  LOG_INST(Info) << L"Preparing auto update ...";
  if (m_WorkThread.joinable() && !m_WorkThread.try_join_for(boost::chrono::seconds(1))) {
    LOG_INST(Warning) << L"Auto update thread already in progress ...";
    return;
  }
  LOG_INST(Info) << L"Starting auto update thread ...";
  m_WorkThread = boost::thread([this] { m_Host.run(*this); });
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
