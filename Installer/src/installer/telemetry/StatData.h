// The facade's data: the recorder, the queue and its one worker, the waits
// for initialisation and sending, and what the facade keeps for its readers.
// Bodies run on the worker, one after the other, in posting order; each runs
// under a handler that logs any exception under the body's name, so that a
// failure ends only that operation.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "Statistics/IStatist.h"
#include "http/Settings.h"
#include "telemetry/StatImpl.h"

namespace TrelisInstaller {

// An Error line of the "inst" channel under the name of the body that failed.
void LogBodyFailure(const char* name, const std::string& text);
// Runs `body`; whatever it throws is logged under `name` and goes no further.
void RunGuarded(const char* name, const std::function<void()>& body);

class StatImpl::Data {
 public:
  Data(StatLimits limits, std::wstring installationId);
  // Stops and joins the worker when Shutdown has not.
  ~Data();
  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;

  // Queues the body; `name` names it in the log line of a failure.
  void Post(const char* name, std::function<void()> body);
  // Starts the worker; false when it was started before.
  bool StartWorker();
  bool IsWorkerStarted();
  // Stops the queue (queued bodies never run), joins the worker, drops the
  // recorder. A worker that has not ended within the release limit is left
  // running with its delivery given up: false, and JoinLeftWorker ends it.
  bool Shutdown();
  // Waits, without a limit of its own, until a worker that Shutdown left has
  // ended (its given-up delivery ends at its exchange's next check), and
  // joins it.
  void JoinLeftWorker();

  std::shared_ptr<AnalyticsLib::IStatist> Recorder() const { return recorder_.load(); }

  // Bodies of the worker.
  void InitStatistics(const std::wstring& commandLine);
  void Send();
  void Resend();
  // Waits on the caller's thread: until the recorder was made (or its making
  // failed), until a send ends; WaitForSend tells whether one ended in time.
  void WaitForInit();
  bool WaitForSend();

  // Bodies of the recording operations that convert or keep something.
  void SetInstallerMode(InstallerMode mode);
  void SetInstallerError(const std::wstring& description, int code);
  void ClearInstallerError();
  void SetPageId(const std::string& page);
  void SetCancelEvent(const std::string& reason);
  void OnThankPage(const std::wstring& url);
  void AppendDowloadModule(bool success, const std::wstring& name, const std::wstring& packagePath,
                           const std::wstring& error, int errorCode,
                           const std::shared_ptr<Downloader>& downloader,
                           const std::optional<std::wstring>& version);
  void AppendInstallModule(bool success, const std::wstring& name, const Config::FileVersion& version,
                           const std::wstring& packagePath, const std::wstring& upgradeCode,
                           std::uint64_t startTick, const std::wstring& error, int errorCode);
  void SetDownloadsParams();
  void SetLocationInfo();

  std::atomic<InstallerMode> mode{0};
  std::atomic<int> errorCode{0};
  const std::wstring installationId;
  std::wstring ThankYouTime() const;

 private:
  // The run's HTTP settings, given up when Shutdown leaves the worker.
  std::shared_ptr<http::Settings> DeliverySettings() const;
  // A recorder for the installed main module's build.
  static std::shared_ptr<AnalyticsLib::IStatist> MakeRecorder();
  // Joins `worker` when it runs; a failure is logged.
  static void Join(std::thread& worker);

  const StatLimits limits_;
  std::atomic<std::shared_ptr<AnalyticsLib::IStatist>> recorder_;
  boost::asio::io_context queue_;
  std::mutex workerLock_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> workGuard_;
  std::thread worker_;
  // Set by the worker when its loop has ended.
  std::mutex endLock_;
  std::condition_variable endSignal_;
  bool workerEnded_ = false;
  // Set when Shutdown leaves the worker: its delivery ends.
  std::atomic<bool> abandoned_{false};

  std::mutex initLock_;
  std::condition_variable initSignal_;
  bool initDone_ = false;

  std::mutex sendLock_;
  std::condition_variable sendSignal_;
  std::uint64_t sendsDone_ = 0;

  // Only the worker touches these two.
  std::string page_;
  std::string cancelReason_;
  mutable std::mutex thankYouLock_;
  std::wstring thankYouTime_;
};

}  // namespace TrelisInstaller
