// The bodies of the recording operations that convert or keep something
// before the recorder gets it.
#include <winsim/sync.h>
#include <winsim/text.h>

#include <algorithm>

#include "downloader/Downloader.h"
#include "geoip/GeoIpDetector.h"
#include "log/Log.h"
#include "msi/LastInstallPercent.h"
#include "msi/ProductQueries.h"
#include "telemetry/StatConversions.h"
#include "telemetry/StatData.h"
#include "webdownloader/StoredParams.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {

void StatImpl::Data::SetInstallerMode(InstallerMode mode) {
  const auto recorder = Recorder();
  if (!recorder) return;
  LOG_INST(Debug) << "Set installer mode to \"" << InstallerModeName(mode) << "\"";
  recorder->SetInstallerMode(mode);
  // An install or silent install tells the parameters of the newest earlier edition.
  if (mode != 2 && mode != 3) return;
  // As read with the download parameters: the earlier editions' keys are read once a run.
  const PrevVersionDownloaderParams previous = WebDownloaderData::Instance().Impl().PreviousEdition();
  if (AnalyticsLib::Json json = PrevDownloadParamsToJson(previous.productName, previous.params);
      !json.is_null())
    recorder->SetPrevDownloadsParams(json);
}

void StatImpl::Data::SetInstallerError(const std::wstring& description, int code) {
  const auto recorder = Recorder();
  if (!recorder) return;
  errorCode = code;
  recorder->SetInstallerError(description, code);
}

void StatImpl::Data::ClearInstallerError() {
  errorCode = 0;
  if (const auto recorder = Recorder()) recorder->ClearInstallerError();
}

void StatImpl::Data::SetPageId(const std::string& page) {
  page_ = RememberedText(page_, page);
}

void StatImpl::Data::SetCancelEvent(const std::string& reason) {
  cancelReason_ = RememberedText(cancelReason_, reason);
  if (const auto recorder = Recorder()) recorder->SetCancelEvent(page_, cancelReason_);
}

void StatImpl::Data::OnThankPage(const std::wstring& url) {
  const auto recorder = Recorder();
  if (!recorder) return;
  const std::wstring time = recorder->OnThankPage(url);
  std::lock_guard lock(thankYouLock_);
  thankYouTime_ = time;
}

void StatImpl::Data::AppendDowloadModule(bool success, const std::wstring& name,
                                         const std::wstring& packagePath, const std::wstring& error,
                                         int errorCode, const std::shared_ptr<Downloader>& downloader,
                                         const std::optional<std::wstring>& checkedVersion) {
  const auto recorder = Recorder();
  if (!recorder) return;
  const std::wstring version = checkedVersion ? *checkedVersion : GetMsiPackageVersion(packagePath);
  std::wstring link;
  DownloadFigures figures;
  if (downloader) {
    link = winsim::FromUtf8(downloader->GetEffectiveUrl());
    figures = ComputeDownloadFigures(downloader->GetStartTime(), downloader->GetEndTime(),
                                     downloader->GetDownloadedBytes(), downloader->GetLastPercent());
  }
  recorder->AppendDowloadModule(name, version, success ? L"success" : L"fail", figures.timeSec,
                                figures.fileSizeB, figures.speedBPerSec, link, figures.progress, error,
                                errorCode);
}

void StatImpl::Data::AppendInstallModule(bool success, const std::wstring& name,
                                         const Config::FileVersion& version, const std::wstring& packagePath,
                                         const std::wstring& upgradeCode, std::uint64_t startTick,
                                         const std::wstring& error, int errorCode) {
  const auto recorder = Recorder();
  if (!recorder) return;
  Config::FileVersion reported = version;
  if (reported == Config::FileVersion()) ExtractVersion(packagePath, reported);
  const int progress = success ? 100 : std::min(LastInstallPercent().load(), 100);
  recorder->AppendInstallModule(name, PackageFileName(packagePath), reported.ToWString(), upgradeCode,
                                success ? L"success" : L"fail", InstallSeconds(startTick, GetTickCount()),
                                progress, error, errorCode);
}

void StatImpl::Data::SetDownloadsParams() {
  const auto recorder = Recorder();
  if (!recorder) return;
  LOG_INST(Debug) << "resolve downloadParams ...";
  // A failure here leaves the document without the parameters; initialisation goes on.
  RunGuarded("SetDownloadsParams", [&recorder] {
    WebDownloaderDataImpl& params = WebDownloaderData::Instance().Impl();
    const AnalyticsLib::Json current = DownloadParamsToJson(params.CurrentDownloadParams());
    const AnalyticsLib::Json origin = DownloadParamsToJson(params.OriginDownloadParams());
    recorder->SetDownloadsParams(origin, current);
  });
}

void StatImpl::Data::SetLocationInfo() {
  // A failure here leaves the document without "geoIP"; initialisation goes on.
  RunGuarded("SetLocationInfo", [this] {
    const auto recorder = Recorder();
    if (!recorder) return;
    if (const auto location = GeoIpDetector::GetLocationInfo())
      recorder->SetLocationInfo(LocationToJson(*location));
  });
}

}  // namespace TrelisInstaller
