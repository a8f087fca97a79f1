// AutoUpdater: brings the installed modules up to date in the background,
// the main window in the tray and only its balloon shown. This part is the
// object the main frame stops and pauses: the worker, the download and the
// package install in progress, and the progress records it hands to the main
// frame.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "downloader/Downloader.h"
#include "install/MsiInstaller.h"
#include "pages/ModeLabelInfo.h"

namespace TrelisInstaller {

class IMainFarme;
class AutoUpdater;

// What the updater asks of the application around it: the main window (empty
// before it exists and after it is gone), whether the controller's user
// interface is up, and the run the worker carries out (required).
struct AutoUpdaterHost {
  std::function<boost::shared_ptr<IMainFarme>()> getMainFrame = [] {
    return boost::shared_ptr<IMainFarme>();
  };
  std::function<bool()> isUiUp = [] { return false; };
  std::function<void(AutoUpdater&)> run;
};

// Hands the record to the main frame when the user interface is up and the
// main frame exists; otherwise does nothing.
void ShowActionProgress(const AutoUpdaterHost& host, const ModeLabelInfo& record);

class AutoUpdater {
 public:
  explicit AutoUpdater(AutoUpdaterHost host);
  // Waits for the worker with no time limit; stopping it is Stop's job.
  virtual ~AutoUpdater();
  AutoUpdater(const AutoUpdater&) = delete;
  AutoUpdater& operator=(const AutoUpdater&) = delete;

  // Starts the worker unless one is still running after a wait of a second.
  void DoWork();
  // Cancels the download and the install in progress and waits up to ten
  // seconds for the worker, interrupting it after that. True when it ended.
  bool Stop();
  // Pauses (true) or resumes (false) the download and the install in progress.
  void PauseActive(bool pause);

  // The download and the install in progress, as the run makes them.
  void SetDownloader(const std::shared_ptr<Downloader>& downloader);
  void SetInstaller(const std::shared_ptr<MsiInstaller>& installer);
  // Progress callbacks bound to this object and the action they report.
  Downloader::ProgressFunction DownloadProgress(int action);
  MsiInstaller::ProgressCallback InstallProgress(int action);

  // Set by Stop for the life of the object.
  bool IsStopped() const { return m_Stop.load(); }

 private:
  void OnDownloadProgress(unsigned percent, double done, double total, int action);
  void OnInstallProgress(int percent, int action);

  AutoUpdaterHost m_Host;
  boost::thread m_WorkThread;
  std::mutex m_ActiveLock;  // guards m_Downloader and m_MSIInstaller
  std::weak_ptr<Downloader> m_Downloader;
  std::shared_ptr<MsiInstaller> m_MSIInstaller;
  std::atomic<bool> m_Stop{false};
};

}  // namespace TrelisInstaller
