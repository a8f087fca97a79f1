#include "telemetry/StatData.h"

#include <boost/asio/post.hpp>

#include "config/ModulesInfo.h"
#include "log/Log.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "settings/InstallerSettingsImpl.h"
#include "telemetry/AbandonableSettings.h"

namespace TrelisInstaller {
namespace {

// The installed main module's version, by its x86 then its x64 upgrade code;
// empty when neither is installed.
std::wstring InstalledAppBuild() {
  const ModuleInfo& main = GetModulesInfo().at(tavr::Main);
  Config::FileVersion version = MsiProduct(main.x86UpgradeCode).GetProductVersion();
  if (version == Config::FileVersion()) version = MsiProduct(main.x64UpgradeCode).GetProductVersion();
  return version == Config::FileVersion() ? std::wstring() : version.ToWString();
}

}  // namespace

void LogBodyFailure(const char* name, const std::string& text) {
  if (Log::Statement line{Log::Level::Error, L"inst", __FILE__, __LINE__, name}; line) line << text;
}

void RunGuarded(const char* name, const std::function<void()>& body) {
  // No failure may leave the worker: it would end the process.
  try {
    body();
  } catch (const std::exception& e) {
    LogBodyFailure(name, e.what());
  } catch (...) {
    LogBodyFailure(name, "unknown exception");
  }
}

StatImpl::Data::Data(StatLimits limits, std::wstring id) : installationId(std::move(id)), limits_(limits) {}

StatImpl::Data::~Data() {
  if (!Shutdown()) JoinLeftWorker();
}

void StatImpl::Data::Post(const char* name, std::function<void()> body) {
  boost::asio::post(queue_, [name, body = std::move(body)] { RunGuarded(name, body); });
}

bool StatImpl::Data::StartWorker() {
  std::lock_guard lock(workerLock_);
  if (workGuard_) return false;
  workGuard_ = std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
      queue_.get_executor());
  worker_ = std::thread([this] {
    queue_.run();
    {
      std::lock_guard end(endLock_);
      workerEnded_ = true;
    }
    endSignal_.notify_all();
  });
  return true;
}

bool StatImpl::Data::IsWorkerStarted() {
  std::lock_guard lock(workerLock_);
  return workGuard_ != nullptr;
}

bool StatImpl::Data::Shutdown() {
  queue_.stop();
  std::thread worker;
  {
    std::lock_guard lock(workerLock_);
    worker = std::move(worker_);
  }
  if (worker.joinable()) {
    std::unique_lock end(endLock_);
    if (!endSignal_.wait_for(end, limits_.releaseWait, [this] { return workerEnded_; })) {
      end.unlock();
      // The delivery that runs ends at its exchange's next check; the worker then ends with it.
      abandoned_ = true;
      {
        std::lock_guard lock(workerLock_);
        worker_ = std::move(worker);
      }
      LogBodyFailure("JoinThreadpool", "the worker did not end in " +
                                           std::to_string(limits_.releaseWait.count()) +
                                           " ms, its delivery is given up");
      return false;
    }
  }
  Join(worker);
  recorder_.store(nullptr);
  return true;
}

void StatImpl::Data::JoinLeftWorker() {
  std::thread worker;
  {
    std::lock_guard lock(workerLock_);
    worker = std::move(worker_);
  }
  Join(worker);
  recorder_.store(nullptr);
}

void StatImpl::Data::Join(std::thread& worker) {
  try {
    if (worker.joinable()) worker.join();
  } catch (const std::exception& e) {
    LogBodyFailure("JoinThreadpool", e.what());
    if (worker.joinable()) worker.detach();
  }
}

std::shared_ptr<http::Settings> StatImpl::Data::DeliverySettings() const {
  return std::make_shared<AbandonableSettings>(Options::OptionsImpl::Instance().CreateHttpSettings(),
                                               abandoned_);
}

std::shared_ptr<AnalyticsLib::IStatist> StatImpl::Data::MakeRecorder() {
  return AnalyticsLib::CreateStatistImpl(L"quorvel", InstallerSettingsImpl::Instance().GetProductName(),
                                         InstalledAppBuild());
}

void StatImpl::Data::InitStatistics(const std::wstring& commandLine) {
  // Whatever happens, the waiters are woken when the body ends.
  struct Wake {
    Data& data;
    ~Wake() {
      {
        std::lock_guard lock(data.initLock_);
        data.initDone_ = true;
      }
      data.initSignal_.notify_all();
    }
  } wake{*this};
  recorder_.store(MakeRecorder());
  const auto recorder = recorder_.load();
  if (!recorder) {
    LogBodyFailure("InitStatistics", "AnalyticsLib::CreateStatistImpl(...) return nullptr");
    return;
  }
  SetDownloadsParams();
  SetLocationInfo();
  if (!commandLine.empty()) recorder->SetCommandLine(commandLine);
  recorder->SetInstallerBuild(Config::FileVersion::InstallerVersion().ToWString());
  recorder->SetConfigId(InstallerSettingsImpl::Instance().GetConfigId());
}

void StatImpl::Data::WaitForInit() {
  std::unique_lock lock(initLock_);
  initSignal_.wait_for(lock, limits_.initWait, [this] { return initDone_ || recorder_.load() != nullptr; });
}

void StatImpl::Data::Send() {
  const auto recorder = recorder_.load();
  if (!recorder) return;
  // The delivery runs without the lock, so waiters keep their own limit.
  struct Finish {
    Data& data;
    ~Finish() {
      {
        std::lock_guard lock(data.sendLock_);
        ++data.sendsDone_;
        data.recorder_.store(nullptr);
      }
      data.sendSignal_.notify_all();
    }
  } finish{*this};
  recorder->Send(DeliverySettings());
}

bool StatImpl::Data::WaitForSend() {
  std::unique_lock lock(sendLock_);
  if (!recorder_.load()) return false;
  const std::uint64_t before = sendsDone_;
  return sendSignal_.wait_for(lock, limits_.sendWait, [&] { return sendsDone_ != before; });
}

void StatImpl::Data::Resend() {
  try {
    // A recorder of its own: its Init loaded what earlier runs left undelivered.
    if (const auto recorder = MakeRecorder()) recorder->Resend(DeliverySettings());
  } catch (const std::exception&) {
    // What stays undelivered waits in the backup for the next run.
  }
}

std::wstring StatImpl::Data::ThankYouTime() const {
  std::lock_guard lock(thankYouLock_);
  return thankYouTime_;
}

}  // namespace TrelisInstaller
