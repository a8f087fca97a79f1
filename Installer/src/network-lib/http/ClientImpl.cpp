#include "http/ClientImpl.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <ios>
#include <memory>
#include <type_traits>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/network.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "fs/FileHandle.h"
#include "fs/FolderHandle.h"
#include "http/ContentName.h"
#include "http/Errors.h"
#include "http/UrlScheme.h"

namespace http {

static_assert(std::is_same_v<std::int64_t, curl_off_t>,
              "progress callbacks are passed to libcurl as they are");

struct ClientImpl::Handle {
  explicit Handle(CURL* c) : curl(c), network(c) {}
  ~Handle() { curl_easy_cleanup(curl); }

  CURL* curl;
  winsim::network::CurlBinding network;
};

namespace {

// A transfer slower than its floor for this long ends with libcurl's time-out:
// a service exchange below 1 byte a second, a download below 1 KiB a second.
constexpr long kStallSeconds = 60;
constexpr long kExchangeFloor = 1;
constexpr long kDownloadFloor = 1024;
// A whole service exchange, every proxy and retry included, ends after this long.
constexpr long kExchangeSeconds = 60;
// The largest body a service exchange keeps, after decoding.
constexpr std::size_t kMaxReplyBytes = 1 << 20;
constexpr long kMaxRedirects = 20;
// How much a download takes from the connection at once: every piece costs a wait for the socket, a
// receive and the progress check. Service exchanges keep libcurl's default.
constexpr long kDownloadPieceBytes = 64 * 1024;
// How much of a download is gathered before it is written: libcurl hands the body over in pieces of at
// most 16 KiB, each write of the file costs a call into the machine.
constexpr std::size_t kFileWriteBytes = 512 * 1024;
constexpr long kConnectTestSeconds = 10;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

// On leaving an operation, the handle forgets everything that pointed into
// it, so a later operation never reaches an object that is gone.
class TransferScope {
 public:
  explicit TransferScope(CURL* curl) : curl_(curl) {}
  ~TransferScope() {
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl_, CURLOPT_MIMEPOST, nullptr);
    curl_easy_setopt(curl_, CURLOPT_READFUNCTION, nullptr);
    curl_easy_setopt(curl_, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(curl_, CURLOPT_SEEKFUNCTION, nullptr);
    curl_easy_setopt(curl_, CURLOPT_SEEKDATA, nullptr);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, nullptr);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, nullptr);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, nullptr);
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, static_cast<long>(CURL_MAX_WRITE_SIZE));
  }
  TransferScope(const TransferScope&) = delete;
  TransferScope& operator=(const TransferScope&) = delete;

 private:
  CURL* curl_;
};

// The request body, sent from its start on every attempt.
struct BodySource {
  const std::string* body = nullptr;
  std::size_t position = 0;
};

std::size_t ReadBody(char* buffer, std::size_t size, std::size_t count, void* data) {
  auto* source = static_cast<BodySource*>(data);
  if (!source || !source->body) return CURL_READFUNC_ABORT;
  const std::size_t n = std::min(size * count, source->body->size() - source->position);
  std::copy_n(source->body->data() + source->position, n, buffer);
  source->position += n;
  return n;
}

int SeekBody(void* data, curl_off_t offset, int origin) {
  auto* source = static_cast<BodySource*>(data);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > source->body->size())
    return CURL_SEEKFUNC_FAIL;
  source->position = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// The body of a service exchange, kept in memory up to its cap; a reply that
// would pass it ends the transfer with a write error.
struct BodySink {
  std::string* body = nullptr;
  bool overflow = false;
};

std::size_t CollectBody(char* buffer, std::size_t size, std::size_t count, void* data) {
  auto* sink = static_cast<BodySink*>(data);
  const std::size_t bytes = size * count;
  if (bytes > kMaxReplyBytes - sink->body->size()) {
    sink->overflow = true;
    return 0;
  }
  sink->body->append(buffer, bytes);
  return bytes;
}

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

// "Name: value" lines: the name as it stands, the value without surrounding
// blanks and line end; later lines of a name replace earlier ones.
std::size_t ParseHeader(char* buffer, std::size_t size, std::size_t count, void* data) {
  const std::string_view line(buffer, size * count);
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t\r\n");
    value = first == std::string_view::npos ? std::string_view() : value.substr(first);
    value = value.substr(0, value.find_last_not_of(" \t\r\n") + 1);
    (*static_cast<Headers*>(data))[std::string(line.substr(0, colon))] = std::string(value);
  }
  return size * count;
}

// Whether the last head received came whole, up to its empty line: a
// connection that breaks off inside the head (a TLS record cut short reads as
// the end of the stream) leaves what came before without its end.
std::size_t WatchHeadEnd(char* buffer, std::size_t size, std::size_t count, void* data) {
  const std::string_view line(buffer, size * count);
  *static_cast<bool*>(data) = line == "\r\n" || line == "\n";
  return size * count;
}

int AdaptProgress(void* data, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  const auto& progress = *static_cast<const ProgressFunction*>(data);
  return progress(static_cast<double>(total), static_cast<double>(received)) ? 0 : 1;
}

// How slow a transfer may run, and for how long, before it ends. The floor
// counts only once the connection stands, so connecting, the TLS handshake
// included, is given no longer than a stall: a server that takes the
// connection and never answers holds no transfer longer than one that stops.
void SetFloor(CURL* curl, long bytesPerSecond) {
  const long stall = winsim::network::StallSeconds(kStallSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, bytesPerSecond);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stall);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, stall);
}

// Service exchanges take every encoding libcurl decodes (their bodies are
// capped after decoding). A download asks for the bytes as they are and takes
// whatever arrives undecoded, so the length the server announces, which the
// free space was checked against, is the length that lands on the drive.
void SetDecoding(CURL* curl, bool decode) {
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, decode ? "" : nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, decode ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_TRANSFER_ENCODING, decode ? 1L : 0L);
}

std::chrono::steady_clock::time_point ExchangeDeadline() {
  return std::chrono::steady_clock::now() +
         std::chrono::seconds(winsim::network::DeadlineSeconds(kExchangeSeconds));
}

void SetProgress(CURL* curl, const ProgressFunction& progress) {
  if (progress) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, AdaptProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  } else {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
  }
}

Mime BuildForm(CURL* curl, const Form& form) {
  Mime mime(curl_mime_init(curl));
  for (const auto& entry : form) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    for (const auto& [type, value] : entry) {
      switch (type) {
        case FormPartType::File:
          curl_mime_filedata(part, winsim::files::ResolveHostPath(winsim::FromUtf8(value)).c_str());
          break;
        case FormPartType::FileName:
          curl_mime_filename(part, value.c_str());
          break;
        case FormPartType::Name:
          curl_mime_name(part, value.c_str());
          break;
        case FormPartType::Contents:
          curl_mime_data(part, value.data(), value.size());
          break;
        case FormPartType::ContentType:
          curl_mime_type(part, value.c_str());
          break;
      }
    }
  }
  return mime;
}

std::string Credentials(const std::wstring& user, const std::wstring& password) {
  return winsim::ToUtf8(user) + ":" + winsim::ToUtf8(password);
}

long ResponseCode(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::string InfoText(CURL* curl, CURLINFO info) {
  const char* text = nullptr;
  curl_easy_getinfo(curl, info, &text);
  return text ? text : "";
}

// The destination file of a download, written through the machine's file
// calls within the download's bounds.
struct FileSink {
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_SUCCESS;
  CURL* curl = nullptr;
  const DownloadBounds* bounds = nullptr;
  std::int64_t received = 0;  // of the current attempt's reply
  bool lengthChecked = false;
  std::string refusal;        // why the body was refused; empty while it keeps its bounds
  std::vector<char> pending;  // received and within the bounds, not yet written
};

// Writes the bytes the sink gathered; false, with the file's error kept, when the file refuses them.
bool Flush(FileSink& sink) {
  if (sink.pending.empty()) return true;
  DWORD written = 0;
  const bool done =
      WriteFile(sink.file, sink.pending.data(), static_cast<DWORD>(sink.pending.size()), &written, nullptr) &&
      written == sink.pending.size();
  if (!done) sink.error = GetLastError();
  sink.pending.clear();
  return done;
}

bool IsSuccessStatus(CURL* curl) {
  const long status = ResponseCode(curl);
  return status >= 200 && status < 300;
}

std::string LengthText(std::int64_t length) {
  return length < 0 ? std::string("no length") : std::to_string(length) + " bytes";
}

// Whether `more` bytes keep the reply within its bounds; a successful reply
// is held to the announced length from its headers on.
bool KeepsBounds(FileSink& sink, std::size_t more) {
  const DownloadBounds& bounds = *sink.bounds;
  const bool announced = bounds.announced >= 0 && IsSuccessStatus(sink.curl);
  if (announced && !sink.lengthChecked) {
    sink.lengthChecked = true;
    curl_off_t length = -1;
    curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length != bounds.announced) {
      sink.refusal = "The download announces " + LengthText(length) + ", not the " +
                     LengthText(bounds.announced) + " announced before";
      return false;
    }
  }
  const std::int64_t limit = announced ? bounds.announced : bounds.maxBytes;
  if (more > static_cast<std::uint64_t>(limit - sink.received)) {
    sink.refusal = "The download exceeds " + LengthText(limit);
    return false;
  }
  return true;
}

std::size_t WriteToFile(char* buffer, std::size_t size, std::size_t count, void* data) {
  auto* sink = static_cast<FileSink*>(data);
  const std::size_t bytes = size * count;
  if (!KeepsBounds(*sink, bytes)) return 0;
  sink->pending.insert(sink->pending.end(), buffer, buffer + bytes);
  sink->received += static_cast<std::int64_t>(bytes);
  if (sink->pending.size() >= kFileWriteBytes && !Flush(*sink)) return 0;
  return bytes;
}

file_error FileFailure(const char* what, const std::wstring& file, DWORD error) {
  return file_error(std::string(what) + " " + winsim::ToUtf8(file) + " (error " + std::to_string(error) + ")",
                    error);
}

// The download's file, made anew in its folder opened without following a
// link: readers may look at it as it grows, a second writer is refused.
HANDLE CreateDownloadFile(const std::wstring& file) {
  try {
    const auto folder = FSUtilBase::FolderHandle::Open(winsim::winpath::Parent(file));
    const HANDLE handle =
        folder.RecreateEntry(winsim::winpath::FileName(file), GENERIC_WRITE, FILE_SHARE_READ);
    if (handle == INVALID_HANDLE_VALUE) throw FileFailure("Cannot create", file, GetLastError());
    return handle;
  } catch (const FSUtilBase::FileLayerError& e) {
    throw FileFailure("Cannot create", file, e.error());
  }
}

}  // namespace

void GlobalInit() {
  if (const CURLcode code = curl_global_init(CURL_GLOBAL_ALL); code != CURLE_OK)
    throw connection_error(code, "Failed to init cURL", "");
}

ClientImpl::ClientImpl(std::shared_ptr<Settings> settings) : settings_(std::move(settings)) {
  CURL* curl = curl_easy_init();
  if (!curl) throw connection_error(2, "Failed to init cURL", "");
  handle_ = std::make_unique<Handle>(curl);
  SetDecoding(curl, true);
  curl_easy_setopt(curl, CURLOPT_AUTOREFERER, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  SetFloor(curl, kExchangeFloor);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
}

ClientImpl::~ClientImpl() = default;

void ClientImpl::ApplySslOptions() {
  CURL* curl = handle_->curl;
  if (settings_ && !settings_->VerifyPeer()) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    return;
  }
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (settings_) {
    if (const std::string roots = settings_->CaInfo(); !roots.empty())
      curl_easy_setopt(curl, CURLOPT_CAINFO, winsim::files::ResolveHostPath(winsim::FromUtf8(roots)).c_str());
  }
}

int ClientImpl::Perform(const std::string& url, const std::function<void()>& rewind,
                        std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (url.empty()) throw connection_error(3, "URL is empty", "");
  CURL* curl = handle_->curl;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // What is asked over https is never answered in clear: its redirects stay on https.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, IsHttps(url) ? "https" : "http,https");
  const std::vector<ProxyEntry> proxies = settings_ ? settings_->GetProxies(url) : std::vector<ProxyEntry>{};
  // Every attempt sends the request body from its start, within what is left of the deadline.
  const auto attempt = [&] {
    if (rewind) rewind();
    long remaining = 0;
    if (deadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return CURLE_OPERATION_TIMEDOUT;
      remaining = static_cast<long>(left.count());
    }
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, remaining);
    return curl_easy_perform(curl);
  };
  if (proxies.empty()) return attempt();

  CURLcode result = CURLE_OK;
  for (const auto& proxy : proxies) {
    const ProxyCredentials credentials = settings_->GetProxyCredentials(proxy);
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.host.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(proxy.port));
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_NONE);
    result = attempt();
    // A refused tunnel ends as a receive error; a plain request gets 407.
    if (result == CURLE_RECV_ERROR || (result == CURLE_OK && ResponseCode(curl) == 407)) {
      curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
      curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, credentials.user.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, credentials.password.c_str());
      result = attempt();
      if (result == CURLE_OK && ResponseCode(curl) == 407) result = CURLE_COULDNT_RESOLVE_PROXY;
    }
    // Neither a refused write (the destination or the body's cap) nor the
    // exchange's deadline is the proxy's doing: no further proxy mends them.
    if (result == CURLE_OK || result == CURLE_ABORTED_BY_CALLBACK || result == CURLE_WRITE_ERROR ||
        (deadline && result == CURLE_OPERATION_TIMEDOUT))
      return result;
  }
  return result;
}

void ClientImpl::SetAuthType(AuthType type) {
  std::lock_guard lock(mutex_);
  unsigned long mask = CURLAUTH_NONE;
  switch (type) {
    case AuthType::Basic:
      mask = CURLAUTH_BASIC;
      break;
    case AuthType::Digest:
      mask = CURLAUTH_DIGEST;
      break;
    case AuthType::Negotiate:
      mask = CURLAUTH_NEGOTIATE;
      break;
    case AuthType::Ntlm:
      mask = CURLAUTH_NTLM;
      break;
    case AuthType::Any:
      mask = CURLAUTH_ANY;
      break;
    default:
      break;
  }
  curl_easy_setopt(handle_->curl, CURLOPT_HTTPAUTH, mask);
}

void ClientImpl::SetCredentials(const std::wstring& user, const std::wstring& password) {
  std::lock_guard lock(mutex_);
  if (!user.empty() && !password.empty())
    curl_easy_setopt(handle_->curl, CURLOPT_USERPWD, Credentials(user, password).c_str());
}

void ClientImpl::SetProxyCredentials(const std::wstring& user, const std::wstring& password) {
  std::lock_guard lock(mutex_);
  if (!user.empty() && !password.empty())
    curl_easy_setopt(handle_->curl, CURLOPT_PROXYUSERPWD, Credentials(user, password).c_str());
}

void ClientImpl::SetCookie(const std::string& cookie) {
  std::lock_guard lock(mutex_);
  curl_easy_setopt(handle_->curl, CURLOPT_COOKIE, cookie.empty() ? nullptr : cookie.c_str());
}

void ClientImpl::TestConnection(const std::string& url) {
  CURL* curl = handle_->curl;
  ApplySslOptions();
  SetFloor(curl, kExchangeFloor);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTestSeconds);
  curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
  CheckCurlCode(Perform(url, {}, ExchangeDeadline()), url);
}

Response ClientImpl::Request(const http::Request& request, ReadCallback read, void* readData,
                             std::int64_t uploadSize, WriteCallback write, void* writeData,
                             ProgressCallback progress, void* progressData) {
  std::lock_guard lock(mutex_);
  CURL* curl = handle_->curl;
  const TransferScope scope(curl);
  ApplySslOptions();
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.empty() ? nullptr : request.method.c_str());
  Slist headers;
  for (const auto& [name, value] : request.headers) {
    curl_slist* list = curl_slist_append(headers.get(), (name + ": " + value).c_str());
    if (!list) throw std::bad_alloc();
    if (!headers) headers.reset(list);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

  BodySource body{&request.body, 0};
  Mime form;
  if (!request.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &body);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, SeekBody);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &body);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (read) {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read);
    curl_easy_setopt(curl, CURLOPT_READDATA, readData);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(uploadSize));
  } else if (!request.form.empty()) {
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
    form = BuildForm(curl, request.form);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form.get());
  }

  Response response;
  BodySink sink{&response.body};
  SetDecoding(curl, true);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write ? write : CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, write ? writeData : &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, ParseHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
  if (progress) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, progressData);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  } else {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
  }
  if (settings_) {
    if (const std::string agent = settings_->UserAgent(); !agent.empty())
      curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  }
  SetFloor(curl, kExchangeFloor);
  // Each attempt starts the body from its beginning and keeps only its own reply's body.
  const int result = Perform(
      request.url,
      [&] {
        body.position = 0;
        if (!write) response.body.clear();
      },
      ExchangeDeadline());
  if (sink.overflow)
    throw connection_error(CURLE_FILESIZE_EXCEEDED,
                           "The reply's body exceeds " + std::to_string(kMaxReplyBytes) + " bytes",
                           request.url);
  CheckCurlCode(result, request.url);
  response.status = static_cast<std::int32_t>(ResponseCode(curl));
  response.url = InfoText(curl, CURLINFO_EFFECTIVE_URL);
  return response;
}

ContentInfo ClientImpl::GetContentInfo(const std::string& url, const ProgressFunction& progress) {
  CURL* curl = handle_->curl;
  const TransferScope scope(curl);
  ApplySslOptions();
  SetProgress(curl, progress);
  curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  SetDecoding(curl, true);
  SetFloor(curl, kExchangeFloor);
  if (settings_) {
    if (const std::string agent = settings_->UserAgent(); !agent.empty())
      curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  }
  bool headEnded = false;
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, WatchHeadEnd);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headEnded);
  CheckCurlCode(Perform(url, {}, ExchangeDeadline()), url);
  if (!headEnded)
    throw connection_error(CURLE_RECV_ERROR, "The connection broke off before the reply's head ended", url);
  // Asked for a proxy's credentials after every try the proxies had: what the reply tells of the file is not
  // the file's.
  if (ResponseCode(curl) == 407) throw server_error(407, "", url);

  ContentInfo info;
  info.url = InfoText(curl, CURLINFO_EFFECTIVE_URL);
  info.name = FileNameOfUrl(info.url);
  info.contentType = InfoText(curl, CURLINFO_CONTENT_TYPE);
  curl_off_t length = -1;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  info.length = length;
  return info;
}

DownloadResult ClientImpl::DownloadFile(const std::string& url, const std::wstring& file,
                                        const ProgressFunction& progress, const DownloadBounds& bounds) {
  FSUtilBase::FileHandle target(CreateDownloadFile(file));
  const DownloadResult result = DownloadFile(url, target.get(), file, progress, bounds);
  if (!target.Close()) throw FileFailure("Cannot close", file, GetLastError());
  return result;
}

DownloadResult ClientImpl::DownloadFile(const std::string& url, HANDLE file, const std::wstring& name,
                                        const ProgressFunction& progress, const DownloadBounds& bounds) {
  const Slist identity(curl_slist_append(nullptr, "Accept-Encoding: identity"));
  if (!identity) throw std::bad_alloc();
  FileSink sink;
  sink.curl = handle_->curl;
  sink.bounds = &bounds;
  sink.file = file;
  sink.pending.reserve(kFileWriteBytes + CURL_MAX_WRITE_SIZE);

  CURL* curl = handle_->curl;
  CURLcode result = CURLE_OK;
  {
    const TransferScope scope(curl);
    ApplySslOptions();
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    SetDecoding(curl, false);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, identity.get());
    SetFloor(curl, kDownloadFloor);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kDownloadPieceBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    SetProgress(curl, progress);
    if (settings_) {
      if (const std::string agent = settings_->UserAgent(); !agent.empty())
        curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    }
    try {
      // Each attempt's reply is held to the bounds on its own.
      result = static_cast<CURLcode>(Perform(
          url,
          [&sink] {
            // The file keeps what the attempt before wrote.
            Flush(sink);
            sink.received = 0;
            sink.lengthChecked = false;
          },
          bounds.deadline));
    } catch (...) {
      Flush(sink);
      throw;
    }
  }
  Flush(sink);
  if (sink.error != ERROR_SUCCESS) throw FileFailure("Cannot write", name, sink.error);
  if (result == CURLE_OK && bounds.announced >= 0 && IsSuccessStatus(curl) &&
      sink.received != bounds.announced)
    sink.refusal = "The download ends after " + LengthText(sink.received) + ", not the " +
                   LengthText(bounds.announced) + " announced before";
  if (!sink.refusal.empty()) throw connection_error(CURLE_FILESIZE_EXCEEDED, sink.refusal, url);
  CheckCurlCode(result, url);
  const long status = ResponseCode(curl);
  if (status >= 400) throw server_error(static_cast<std::uint32_t>(status), "", "");
  return {static_cast<std::int32_t>(status), InfoText(curl, CURLINFO_CONTENT_TYPE)};
}

bool ClientImpl::PostForm(const std::string& url, const Form& form, const ProgressFunction& progress) {
  CURL* curl = handle_->curl;
  const TransferScope scope(curl);
  ApplySslOptions();
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  SetDecoding(curl, true);
  SetFloor(curl, kExchangeFloor);
  SetProgress(curl, progress);
  Mime mime;
  if (!form.empty()) {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
    mime = BuildForm(curl, form);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.get());
  }
  if (settings_) {
    if (const std::string agent = settings_->UserAgent(); !agent.empty())
      curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  }
  CheckCurlCode(Perform(url), url);
  const long status = ResponseCode(curl);
  if (status >= 400) throw server_error(static_cast<std::uint32_t>(status), "", "");
  return true;
}

int ClientImpl::Pause(bool pause) {
  return curl_easy_pause(handle_->curl, pause ? CURLPAUSE_ALL : CURLPAUSE_CONT);
}

}  // namespace http
