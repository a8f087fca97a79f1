#include "downloader/Downloader.h"

#include <chrono>
#include <iomanip>
#include <sstream>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/network.h>
#include <winsim/shell.h>
#include <winsim/sync.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "errors/ErrorText.h"
#include "fs/FolderHandle.h"
#include "http/ClientImpl.h"
#include "log/Log.h"

namespace {

// The longest URL the system takes, with its terminator.
constexpr DWORD kMaxUrl = 2084;
// libcurl's result for a transfer its progress function stopped.
constexpr int kAbortedByCallback = 42;
// How long a download nobody watches may take.
constexpr long kUnattendedSeconds = 2 * 60 * 60;

std::string EscapeUrl(const std::string& url) {
  if (url.empty()) return url;
  std::string escaped(kMaxUrl, '\0');
  DWORD size = kMaxUrl;
  const HRESULT result = UrlEscapeA(url.c_str(), escaped.data(), &size, URL_ESCAPE_SPACES_ONLY);
  if (FAILED(result))
    throw download_error(102, WinCommon::ErrorCodeToText(static_cast<DWORD>(result)), url, L"");
  escaped.resize(size);
  return escaped;
}

std::shared_ptr<http::Client> _create_http_client(const std::shared_ptr<http::Settings>& settings) {
  std::shared_ptr<http::Client> client;
  try {
    client = std::make_shared<http::ClientImpl>(settings);
  } catch (const std::exception& e) {
    LOG_NETW(Error) << e.what();
  }
  if (!client) throw download_error(101, "Failed to create http client", "", L"");
  return client;
}

// Makes the missing folders of `folder`, each relative to the one above and
// never through a link.
void CreateFolder(const std::wstring& folder) {
  if (folder.empty()) return;
  try {
    FSUtilBase::FolderHandle::OpenOrCreate(folder);
  } catch (const FSUtilBase::FileLayerError& e) {
    throw http::file_error("Cannot create the folder " + std::string(e.what()), e.error());
  }
}

// The root of the drive of the full path `path` ("C:\\"); `path` itself when it names no drive.
std::wstring DriveRoot(const std::wstring& path) {
  return winsim::winpath::DriveLetter(path) && path.size() >= 3 ? path.substr(0, 3) : path;
}

}  // namespace

download_error::download_error(std::uint32_t code, const std::string& message, const std::string& details,
                               const std::wstring& path)
    : http::rest_error(code, message, details), path(path) {}

std::shared_ptr<http::rest_error> download_error::Clone() const {
  return std::make_shared<download_error>(*this);
}

struct Downloader::Impl {
  std::string url;
  std::shared_ptr<http::Client> client;
  http::ContentInfo info;
  std::wstring destination;
  HANDLE file = INVALID_HANDLE_VALUE;  // the caller's open destination, if given
  ProgressFunction progress;
  std::atomic<long> timeLimitSeconds{0};  // of an unattended download; 0: none
  std::atomic<bool> cancelled{false};
  std::atomic<bool> pauseWanted{false};
  bool paused = false;  // the transfer's state, touched only on its thread
  std::uint64_t startTime = 0;
  std::uint64_t endTime = 0;
  std::int64_t received = 0;
  int lastPercent = 0;

  bool OnProgress(double total, double now) {
    // The client pauses and resumes only from inside its own callbacks.
    if (const bool wanted = pauseWanted; wanted != paused) {
      client->Pause(wanted);
      paused = wanted;
    }
    received = static_cast<std::int64_t>(now);
    const int percent = total > 0 ? static_cast<int>(now / total * 100) : 0;
    if (percent != lastPercent && !(lastPercent == 0 && percent == 100)) {
      lastPercent = percent;
      if (progress) progress(static_cast<unsigned>(percent), now, total);
    }
    return !cancelled;
  }

  // 105: the volume of `folder` cannot take the content.
  download_error NotEnoughSpace(const std::wstring& folder) const {
    std::ostringstream message;
    message << "There is not enough space on " << std::quoted(winsim::ToUtf8(folder));
    return download_error(105, message.str(), url, destination);
  }

  // Throws 105 when the volume of `folder` has fewer free bytes than the
  // content. A content of unknown length is tested as it is written.
  void CheckFreeSpace(const std::wstring& folder) const {
    if (info.length < 0) return;
    ULARGE_INTEGER free{};
    if (!GetDiskFreeSpaceExW(folder.c_str(), nullptr, nullptr, &free)) free.QuadPart = 0;
    if (free.QuadPart < static_cast<std::uint64_t>(info.length)) throw NotEnoughSpace(folder);
  }
};

Downloader::Downloader(const std::string& url, ProgressFunction progress,
                       std::shared_ptr<http::Settings> settings)
    : impl_(std::make_unique<Impl>()) {
  impl_->url = EscapeUrl(url);
  impl_->progress = std::move(progress);
  impl_->client = _create_http_client(settings);
}

Downloader::Downloader(ProgressFunction progress, std::shared_ptr<http::Settings> settings)
    : Downloader(std::string(), std::move(progress), std::move(settings)) {}

Downloader::~Downloader() = default;

void Downloader::SetUrl(const std::string& url) {
  impl_->url = EscapeUrl(url);
}

const std::wstring& Downloader::SetDestination(const std::wstring& file) {
  CreateFolder(winsim::winpath::Parent(file));
  impl_->destination = file;
  impl_->file = INVALID_HANDLE_VALUE;
  return impl_->destination;
}

void Downloader::SetDestination(HANDLE file, const std::wstring& path) {
  impl_->destination = path;
  impl_->file = file;
}

const std::wstring& Downloader::GetFileName(const std::wstring& folder) {
  CreateFolder(folder);
  QueryContentInfo();
  impl_->destination = winsim::winpath::Join(folder, winsim::FromUtf8(impl_->info.name));
  impl_->file = INVALID_HANDLE_VALUE;
  return impl_->destination;
}

const http::ContentInfo& Downloader::QueryContentInfo() {
  Impl& d = *impl_;
  // A cancel ends the query as it ends a transfer.
  if (d.cancelled) http::CheckCurlCode(kAbortedByCallback, d.url);
  d.info = d.client->GetContentInfo(d.url, [&d](double, double) { return !d.cancelled; });
  if (impl_->info.name.empty())
    throw download_error(104, "Failed to query content information from url " + impl_->url, impl_->url, L"");
  return impl_->info;
}

const std::wstring& Downloader::Download() {
  Impl& d = *impl_;
  d.received = 0;
  d.startTime = GetTickCount64();
  d.endTime = 0;
  if (d.destination.empty()) {
    d.startTime = 0;
    throw download_error(103, "Can\u2019t download installation package because target path is empty", d.url,
                         d.destination);
  }
  const std::wstring parent = winsim::winpath::Parent(d.destination);
  if (d.file == INVALID_HANDLE_VALUE) CreateFolder(parent);
  http::DownloadBounds bounds;
  if (const long limit = d.timeLimitSeconds; limit > 0)
    bounds.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
  if (d.info.length == 0) QueryContentInfo();
  const std::wstring folder = parent.empty() ? d.destination : parent;
  // An open destination's folder is not looked up again by its path: its drive's space is what counts.
  d.CheckFreeSpace(d.file == INVALID_HANDLE_VALUE ? folder : DriveRoot(folder));
  bounds.announced = d.info.length;
  bounds.maxBytes = winsim::network::DownloadBytes(bounds.maxBytes);
  try {
    if (d.cancelled) http::CheckCurlCode(kAbortedByCallback, d.url);
    const auto progress = [&d](double total, double now) { return d.OnProgress(total, now); };
    if (d.file == INVALID_HANDLE_VALUE)
      d.client->DownloadFile(d.url, d.destination, progress, bounds);
    else
      d.client->DownloadFile(d.url, d.file, d.destination, progress, bounds);
  } catch (const http::file_error& e) {
    d.endTime = GetTickCount64();
    // A drive that filled while the file was written fails as the test above would have.
    if (e.error == ERROR_DISK_FULL || e.error == ERROR_HANDLE_DISK_FULL) throw d.NotEnoughSpace(folder);
    throw;
  } catch (...) {
    d.endTime = GetTickCount64();
    throw;
  }
  d.endTime = GetTickCount64();
  return d.destination;
}

std::string Downloader::GetEffectiveUrl() const {
  return impl_->info.url;
}

const http::ContentInfo& Downloader::GetContentInfo() const {
  return impl_->info;
}

void Downloader::SetUnattended() {
  impl_->timeLimitSeconds = winsim::network::DownloadSeconds(kUnattendedSeconds);
}

void Downloader::Cancel() {
  impl_->cancelled = true;
}

void Downloader::Pause(bool pause) {
  impl_->pauseWanted = pause;
}

std::uint64_t Downloader::GetStartTime() const {
  return impl_->startTime;
}

std::uint64_t Downloader::GetEndTime() const {
  return impl_->endTime;
}

std::int64_t Downloader::GetDownloadedBytes() const {
  return impl_->received;
}

int Downloader::GetLastPercent() const {
  return impl_->lastPercent;
}
