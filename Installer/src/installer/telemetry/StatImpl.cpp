#include "telemetry/StatImpl.h"

#include <utility>

#include "Statistics/InstallationId.h"
#include "log/Log.h"
#include "options/OptionsImpl.h"
#include "telemetry/StatData.h"

namespace TrelisInstaller {

StatImpl& StatImpl::Instance() {
  static StatImpl facade(Initialized(), StatLimits{});
  return facade;
}

std::atomic<bool>& StatImpl::Initialized() {
  static std::atomic<bool> initialized{false};
  return initialized;
}

StatImpl::StatImpl(std::atomic<bool>& initialized, StatLimits limits)
    : initialized_(initialized),
      data_(std::make_shared<Data>(limits, AnalyticsLib::GetOrGenarateInstallationID())) {
  initialized_ = true;
}

StatImpl::~StatImpl() {
  Release();
  JoinLeftWorker();
}

std::shared_ptr<StatImpl::Data> StatImpl::Live() const {
  if (!initialized_) return nullptr;
  return data_.load();
}

void StatImpl::Queue(const char* name, std::function<void(Data&)> body) {
  const auto data = Live();
  if (!data) return;
  try {
    Data* d = data.get();
    d->Post(name, [d, body = std::move(body)] { body(*d); });
  } catch (const std::exception& e) {
    LogBodyFailure(name, e.what());
  }
}

void StatImpl::Forward(const char* name, std::function<void(AnalyticsLib::IStatist&)> call) {
  Queue(name, [call = std::move(call)](Data& data) {
    if (const auto recorder = data.Recorder()) call(*recorder);
  });
}

void StatImpl::InitStatistics(InstallerMode mode, const std::wstring& commandLine) {
  const auto data = Live();
  if (!data) return;
  try {
    if (data->IsWorkerStarted()) return;
    LOG_INST(Debug) << "init statistics, installer mode = \"" << InstallerModeName(mode) << "\"";
    if (!data->StartWorker()) return;
    Data* d = data.get();
    d->Post("InitStatistics", [d, commandLine] { d->InitStatistics(commandLine); });
    SetInstallerMode(mode);
    if (!Options::IsOptionsInitialised()) Options::OptionsImpl::Instance();
  } catch (const std::exception& e) {
    LogBodyFailure("InitStatistics", e.what());
  }
}

void StatImpl::WaitForInit() {
  if (const auto data = Live()) data->WaitForInit();
}

void StatImpl::Send(bool wait) {
  const auto data = Live();
  if (!data) return;
  try {
    if (!data->Recorder()) {
      LOG_INST(Warning) << "Sending statistic failed, StatImpl not initialized, InstallerMode: "
                        << InstallerModeName(data->mode);
      return;
    }
    LOG_INST(Debug) << "Sending statistic ...";
    Data* d = data.get();
    d->Post("Send", [d] { d->Send(); });
    if (!wait) return;
    LOG_INST(Debug) << "Wait for sending statistic ...";
    if (d->WaitForSend()) {
      LOG_INST(Debug) << "Statistic sent";
    }
  } catch (const std::exception& e) {
    LogBodyFailure("Send", e.what());
  }
}

void StatImpl::WaitForSend() {
  LOG_INST(Debug) << "Wait for sending statistic ...";
  const auto data = Live();
  if (data && data->WaitForSend()) {
    LOG_INST(Debug) << "Statistic sent";
  }
}

void StatImpl::Resend() {
  // Queued whenever the data exists: the update check asks for it before it
  // starts the worker, and the job runs as soon as the worker does.
  Queue("Resend", [](Data& data) { data.Resend(); });
}

bool StatImpl::Release() {
  const auto data = data_.exchange(nullptr);
  initialized_ = false;
  if (!data || data->Shutdown()) return true;
  std::lock_guard lock(leftLock_);
  left_ = data;
  return false;
}

void StatImpl::JoinLeftWorker() {
  std::shared_ptr<Data> left;
  {
    std::lock_guard lock(leftLock_);
    left = std::move(left_);
  }
  if (left) left->JoinLeftWorker();
}

InstallerMode StatImpl::GetInstallerMode() const {
  const auto data = Live();
  return data ? data->mode.load() : 0;
}

bool StatImpl::HasInstallerError() const {
  const auto data = Live();
  return data && data->errorCode != 0;
}

std::wstring StatImpl::GetThankYouTime() const {
  const auto data = Live();
  return data ? data->ThankYouTime() : std::wstring();
}

std::wstring StatImpl::GetInstallationId() const {
  const auto data = Live();
  return data ? data->installationId : std::wstring();
}

void StatImpl::SetInstallerMode(InstallerMode mode) {
  if (const auto data = Live()) data->mode = mode;
  Queue("SetInstallerMode", [mode](Data& data) { data.SetInstallerMode(mode); });
}

void StatImpl::SetLanguage(const std::wstring& language) {
  Forward("SetLanguage", [language](AnalyticsLib::IStatist& recorder) { recorder.SetLanguage(language); });
}

void StatImpl::OverrideAppVersion(const std::wstring& version) {
  Forward("OverrideAppVersion",
          [version](AnalyticsLib::IStatist& recorder) { recorder.OverrideAppVersion(version); });
}

void StatImpl::SetInstallerError(const std::wstring& description, int code) {
  Queue("SetInstallerError", [description, code](Data& data) { data.SetInstallerError(description, code); });
}

void StatImpl::ClearInstallerError() {
  Queue("ClearInstallerError", [](Data& data) { data.ClearInstallerError(); });
}

void StatImpl::SetPageId(const std::string& page) {
  if (page.empty()) return;
  Queue("SetPageId", [page](Data& data) { data.SetPageId(page); });
}

void StatImpl::SetCancelEvent(const std::string& reason) {
  Queue("SetCancelEvent", [reason](Data& data) { data.SetCancelEvent(reason); });
}

void StatImpl::OnThankPage(const std::wstring& url) {
  Queue("OnThankPage", [url](Data& data) { data.OnThankPage(url); });
}

void StatImpl::OnAppOpen(const std::string& name, bool status, const std::string& error) {
  Forward("OnAppOpen", [name, status, error](AnalyticsLib::IStatist& recorder) {
    recorder.OnAppOpen(name, status, error);
  });
}

void StatImpl::OnClick(const std::string& view, const std::string& src, const std::string& ctrl, int linkId,
                       const std::string& linkName, const std::string& url) {
  Forward("OnClick", [view, src, ctrl, linkId, linkName, url](AnalyticsLib::IStatist& recorder) {
    recorder.OnClick(view, src, ctrl, linkId, linkName, url);
  });
}

void StatImpl::SetUpgradeInfo(const std::wstring& product, const std::wstring& prevConfigId,
                              const std::wstring& prevInstallationId, const std::wstring& prevParams,
                              const std::wstring& status) {
  Forward("SetUpgradeInfo",
          [product, prevConfigId, prevInstallationId, prevParams, status](AnalyticsLib::IStatist& recorder) {
            recorder.SetUpgradeInfo(product, prevConfigId, prevInstallationId, prevParams, status);
          });
}

void StatImpl::AppendUninstalledModule(const std::wstring& name, const std::wstring& version,
                                       const std::wstring& upgradeCode, const std::wstring& productCode,
                                       const std::wstring& product) {
  Forward("AppendUninstalledModule",
          [name, version, upgradeCode, productCode, product](AnalyticsLib::IStatist& recorder) {
            recorder.AppendUninstalledModule(name, version, upgradeCode, productCode, product);
          });
}

void StatImpl::AppendDowloadModule(bool success, const std::wstring& name, const std::wstring& packagePath,
                                   const std::wstring& error, int errorCode,
                                   std::shared_ptr<Downloader> downloader,
                                   std::optional<std::wstring> version) {
  Queue("AppendDowloadModule",
        [success, name, packagePath, error, errorCode, downloader, version = std::move(version)](Data& data) {
          data.AppendDowloadModule(success, name, packagePath, error, errorCode, downloader, version);
        });
}

void StatImpl::AppendInstallModule(bool success, const std::wstring& name, const Config::FileVersion& version,
                                   const std::wstring& packagePath, const std::wstring& upgradeCode,
                                   std::uint64_t startTick, const std::wstring& error, int errorCode) {
  Queue("AppendInstallModule", [success, name, version, packagePath, upgradeCode, startTick, error,
                                errorCode](Data& data) {
    data.AppendInstallModule(success, name, version, packagePath, upgradeCode, startTick, error, errorCode);
  });
}

void StatImpl::AddOptionItemInfo(int kind, const std::string& name, const std::string& value) {
  Forward("AddOptionItemInfo", [kind, name, value](AnalyticsLib::IStatist& recorder) {
    recorder.AddOptionItemInfo(kind, name, value);
  });
}

void StatImpl::ResetOptions() {
  Forward("ResetOptions", [](AnalyticsLib::IStatist& recorder) { recorder.ResetOptions(); });
}

}  // namespace TrelisInstaller
