// The installer's one entry point for analytics. Every operation copies its
// arguments into a closure and queues it to the facade's one worker thread,
// which hands it to the analytics recorder in calling order; callers never
// wait for recording and never see its failures. Only WaitForInit, Send with
// waiting and WaitForSend block, each for at most its limit.
//
// Operations do nothing before the facade is made and after Release.
// Closures queued before InitStatistics run once it starts the worker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Statistics/InstallerMode.h"
#include "version/FileVersion.h"

class Downloader;

namespace AnalyticsLib {
class IStatist;
}

namespace TrelisInstaller {

// How long the waiting operations wait for their signal.
struct StatLimits {
  std::chrono::milliseconds initWait{std::chrono::seconds(60)};
  std::chrono::milliseconds sendWait{std::chrono::seconds(16)};
  // How long Release waits for the body that runs (a delivery to a silent
  // server) before it leaves the worker to end on its own.
  std::chrono::milliseconds releaseWait{std::chrono::seconds(16)};
};

class StatImpl {
 public:
  // The process's facade, made on first use with the process-wide flag.
  static StatImpl& Instance();
  // The process-wide flag: set when the facade is made, cleared by Release.
  // The shut-down exchanges it (without making the facade) to decide whether
  // to call Release.
  static std::atomic<bool>& Initialized();

  // A facade with its own flag and limits; Instance() uses the process-wide
  // flag and the standard limits.
  StatImpl(std::atomic<bool>& initialized, StatLimits limits);
  ~StatImpl();
  StatImpl(const StatImpl&) = delete;
  StatImpl& operator=(const StatImpl&) = delete;

  // Starts the worker and has it make the recorder (first call only).
  void InitStatistics(InstallerMode mode, const std::wstring& commandLine);
  // Until the recorder exists, at most the init limit.
  void WaitForInit();
  // Queues the send of the run's document; with `wait` also waits for it, at
  // most the send limit.
  void Send(bool wait);
  void WaitForSend();
  // Queues the delivery of the documents earlier runs left undelivered.
  void Resend();
  // Stops the worker (queued closures never run) and drops the data. The
  // body that runs gets the release limit to end; past it its delivery is
  // given up, the worker is left to end with the data it uses, and Release
  // returns false.
  bool Release();
  // Waits until a worker that Release left has ended and joins it, so that no
  // thread of the facade outlives what it uses (the log, the HTTP library,
  // the machine). The given-up delivery ends at its exchange's next check,
  // well before its own deadline. The facade's destructor does it too.
  void JoinLeftWorker();

  InstallerMode GetInstallerMode() const;
  bool HasInstallerError() const;
  std::wstring GetThankYouTime() const;
  std::wstring GetInstallationId() const;

  void SetInstallerMode(InstallerMode mode);
  void SetLanguage(const std::wstring& language);
  void OverrideAppVersion(const std::wstring& version);
  void SetInstallerError(const std::wstring& description, int code);
  void ClearInstallerError();
  void SetPageId(const std::string& page);
  void SetCancelEvent(const std::string& reason);
  void OnThankPage(const std::wstring& url);
  void OnAppOpen(const std::string& name, bool status, const std::string& error);
  void OnClick(const std::string& view, const std::string& src, const std::string& ctrl, int linkId,
               const std::string& linkName, const std::string& url);
  void SetUpgradeInfo(const std::wstring& product, const std::wstring& prevConfigId,
                      const std::wstring& prevInstallationId, const std::wstring& prevParams,
                      const std::wstring& status);
  void AppendUninstalledModule(const std::wstring& name, const std::wstring& version,
                               const std::wstring& upgradeCode, const std::wstring& productCode,
                               const std::wstring& product);
  // `downloader` may be empty (no figures of the transfer). The package's
  // version is `version`, the ProductVersion its check read, when given; else
  // it is read from the package at `packagePath`.
  void AppendDowloadModule(bool success, const std::wstring& name, const std::wstring& packagePath,
                           const std::wstring& error, int errorCode, std::shared_ptr<Downloader> downloader,
                           std::optional<std::wstring> version = std::nullopt);
  // A zero `version` is taken from the package's file name; `startTick` 0 has no duration.
  void AppendInstallModule(bool success, const std::wstring& name, const Config::FileVersion& version,
                           const std::wstring& packagePath, const std::wstring& upgradeCode,
                           std::uint64_t startTick, const std::wstring& error, int errorCode);
  void AddOptionItemInfo(int kind, const std::string& name, const std::string& value);
  void ResetOptions();

  class Data;

 private:
  // The data when the facade is initialised and not released.
  std::shared_ptr<Data> Live() const;
  // Queues `body` under `name` (the name of its log lines) when live.
  void Queue(const char* name, std::function<void(Data&)> body);
  // Queues a call of the recorder; lost when there is none when it runs.
  void Forward(const char* name, std::function<void(AnalyticsLib::IStatist&)> call);

  std::atomic<bool>& initialized_;
  std::atomic<std::shared_ptr<Data>> data_;
  // The data of a worker that Release left running, until it is joined.
  std::mutex leftLock_;
  std::shared_ptr<Data> left_;
};

}  // namespace TrelisInstaller
