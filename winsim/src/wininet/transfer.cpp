#include "transfer.h"

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>

#include <winsim/network.h>
#include <winsim/text.h>

#include "proxy.h"

namespace winsim::wininet {

using Clock = std::chrono::steady_clock;

// The exchange of one send: libcurl's handles and the part of the answer's
// body that arrived and was not read yet.
struct Transfer {
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (multi && easy) curl_multi_remove_handle(multi.get(), easy.get());
  }

  std::size_t Unread() const { return window.size() - windowStart; }

  Request* request = nullptr;
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi{nullptr, curl_multi_cleanup};
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers{nullptr, curl_slist_free_all};
  std::unique_ptr<network::CurlBinding> binding;
  // Declared last of the handle's resources: cleaned up before what it uses.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy{nullptr, curl_easy_cleanup};
  std::string upload;  // the body sent whole; libcurl reads it in place
  // A body written in parts: the bytes still to come, and the caller's part
  // libcurl has not taken yet.
  bool streamed = false;
  std::uint64_t toWrite = 0;
  std::string_view outgoing;
  bool sendPaused = false;
  Timeouts timeouts;
  Clock::time_point lastActivity = Clock::now();
  curl_off_t lastTotal = -1;
  bool stalled = false;
  bool cancelled = false;
  std::string window;
  std::size_t windowStart = 0;
  bool receivePaused = false;
  bool done = false;
  CURLcode result = CURLE_OK;
};

namespace {

// The answer's bytes waiting for the caller, at most: libcurl holds back the
// rest (its own buffer of 16 KiB) until the caller reads.
constexpr std::size_t kWindowBytes = 64u << 10;
// How often a wait for the network looks whether its handle was closed.
constexpr int kPollMilliseconds = 100;

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer.Unread() >= kWindowBytes) {
    transfer.receivePaused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (transfer.Unread() == 0) {
    transfer.window.clear();
    transfer.windowStart = 0;
  }
  transfer.window.append(data, bytes);
  return bytes;
}

// Hands libcurl the caller's part being written; pauses the upload until the next.
std::size_t ReadBody(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.outgoing.empty()) {
    transfer.sendPaused = true;
    return CURL_READFUNC_PAUSE;
  }
  const std::size_t bytes = std::min(size * count, transfer.outgoing.size());
  std::memcpy(buffer, transfer.outgoing.data(), bytes);
  transfer.outgoing.remove_prefix(bytes);
  return bytes;
}

// Keeps the reason phrase of the last status line ("HTTP/1.1 404 Not Found").
std::size_t ReadHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    transfer.window.clear();
    transfer.windowStart = 0;
    std::string text;
    const auto code = line.find(' ');
    const auto reason = code == std::string::npos ? std::string::npos : line.find(' ', code + 1);
    if (reason != std::string::npos) text = line.substr(reason + 1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    transfer.request->statusText = text;
  }
  return size * count;
}

// Ends a transfer whose handle was closed, or that moved no byte either way
// for longer than its time-out.
int WatchProgress(void* user, curl_off_t downTotal, curl_off_t down, curl_off_t upTotal, curl_off_t up) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.request->closed) {
    transfer.cancelled = true;
    return 1;
  }
  const auto now = Clock::now();
  if (down + up != transfer.lastTotal) {
    transfer.lastTotal = down + up;
    transfer.lastActivity = now;
    return 0;
  }
  const bool sending = upTotal > 0 && up < upTotal;
  const DWORD limit = sending ? transfer.timeouts.sendMs : transfer.timeouts.receiveMs;
  if (now - transfer.lastActivity > std::chrono::milliseconds(limit)) {
    transfer.stalled = true;
    return 1;
  }
  return 0;
}

DWORD CertificateError(CURL* curl) {
  long result = X509_V_OK;
  curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &result);
  // libcurl's own check of the name leaves no specific verification result.
  switch (result) {
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return ERROR_INTERNET_SEC_CERT_CN_INVALID;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
    default:
      return ERROR_INTERNET_INVALID_CA;
  }
}

DWORD ErrorOf(CURLcode code, CURL* curl, const Transfer& transfer) {
  if (transfer.cancelled) return ERROR_INTERNET_OPERATION_CANCELLED;
  if (transfer.stalled) return ERROR_INTERNET_TIMEOUT;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION:
      return CertificateError(curl);
    case CURLE_SSL_CONNECT_ERROR:
      return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_TOO_MANY_REDIRECTS:
      return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return ERROR_INTERNET_CONNECTION_RESET;
    default:
      return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

std::string Verb(const Request& request) {
  return ToUtf8(request.verb.empty() ? L"GET" : request.verb);
}

std::wstring AcceptHeader(const std::vector<std::wstring>& types) {
  std::wstring header;
  for (const auto& type : types) header += (header.empty() ? L"" : L", ") + type;
  return header.empty() ? header : L"Accept: " + header;
}

curl_slist* HeaderList(const Request& request, const std::wstring& headers) {
  curl_slist* list = nullptr;
  if (const auto accept = AcceptHeader(request.acceptTypes); !accept.empty())
    list = curl_slist_append(list, ToUtf8(accept).c_str());
  if (request.flags & INTERNET_FLAG_KEEP_CONNECTION) list = curl_slist_append(list, "Connection: Keep-Alive");
  list = curl_slist_append(list, "Expect:");
  std::size_t start = 0;
  while (start < headers.size()) {
    auto end = headers.find(L"\r\n", start);
    if (end == std::wstring::npos) end = headers.size();
    if (end > start) list = curl_slist_append(list, ToUtf8(headers.substr(start, end - start)).c_str());
    start = end + 2;
  }
  return list;
}

// Runs the transfer until `ready` holds, it ends, or its handle is closed.
template <typename Ready>
void Pump(Transfer& transfer, Ready ready) {
  transfer.lastActivity = Clock::now();  // waiting for the caller is no stall
  while (!transfer.done && !ready()) {
    int running = 0;
    const CURLMcode performed = curl_multi_perform(transfer.multi.get(), &running);
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(transfer.multi.get(), &left))
      if (message->msg == CURLMSG_DONE) {
        transfer.done = true;
        transfer.result = message->data.result;
      }
    if (performed != CURLM_OK && !transfer.done) {
      transfer.done = true;
      transfer.result = CURLE_FAILED_INIT;
    }
    if (!transfer.done && transfer.request->closed) {
      transfer.cancelled = true;
      transfer.done = true;
      transfer.result = CURLE_ABORTED_BY_CALLBACK;
    }
    if (transfer.done || ready()) return;
    curl_multi_poll(transfer.multi.get(), nullptr, 0, kPollMilliseconds, nullptr);
  }
}

// The failure that ended the request's transfer, which is dropped.
DWORD Failed(Request& request, const Transfer& transfer) {
  const DWORD error = ErrorOf(transfer.result, transfer.easy.get(), transfer);
  request.transfer.reset();
  return error;
}

// The outcome of a send once the answer started or the transfer ended.
DWORD Answered(Request& request, Transfer& transfer) {
  CURL* curl = transfer.easy.get();
  long status = 0;
  if (transfer.Unread() > 0 || transfer.result == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  } else {
    // A proxy that asks for credentials answers like any server, also when it
    // refuses a tunnel or drops the connection after its answer.
    long connectStatus = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    const bool proxyRefused = !transfer.cancelled && (connectStatus == 407 ||
                                                      (status == 407 && transfer.result == CURLE_RECV_ERROR));
    if (!proxyRefused) return Failed(request, transfer);
    if (connectStatus == 407) {
      transfer.window.clear();
      transfer.windowStart = 0;
      request.statusText = "Proxy Authentication Required";
    }
    transfer.result = CURLE_OK;  // what came of the answer is its whole body
    status = 407;
  }
  request.status = static_cast<DWORD>(status);
  request.sent = true;
  return ERROR_SUCCESS;
}

// A transfer of the request with its options set, the body's aside; null
// when libcurl has no handle to give.
std::shared_ptr<Transfer> Prepare(Request& request, const std::wstring& headers) {
  const Connection& connection = *request.connection;
  const Session& session = *connection.session;
  const bool secure = (request.flags & INTERNET_FLAG_SECURE) != 0;
  const std::wstring scheme = secure ? L"https" : L"http";
  const std::wstring object =
      request.object.empty() || request.object.front() != L'/' ? L"/" + request.object : request.object;
  const std::wstring url =
      scheme + L"://" + connection.host + L":" + std::to_wstring(connection.port) + object;

  request.transfer.reset();
  request.sent = false;
  request.status = 0;
  request.statusText.clear();

  auto transfer = std::make_shared<Transfer>();
  transfer->request = &request;
  transfer->timeouts = Capped(request.timeouts);
  transfer->multi.reset(curl_multi_init());
  transfer->easy.reset(curl_easy_init());
  if (!transfer->multi || !transfer->easy) return nullptr;
  CURL* curl = transfer->easy.get();
  transfer->binding = std::make_unique<network::CurlBinding>(curl);
  transfer->headers.reset(HeaderList(request, headers));

  curl_easy_setopt(curl, CURLOPT_URL, ToUtf8(url).c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                   request.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, transfer->headers.get());
  if (!session.agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, ToUtf8(session.agent).c_str());
  const std::string verb = Verb(request);
  if (verb == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if ((verb == "GET" || verb == "HEAD") && !(request.flags & INTERNET_FLAG_NO_AUTO_REDIRECT)) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  if (const std::string proxy = ProxyFor(session, scheme, connection.host, url); !proxy.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, ("http://" + proxy).c_str());
    if (!request.proxyUser.empty() || !request.proxyPassword.empty()) {
      curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
      curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, ToUtf8(request.proxyUser).c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, ToUtf8(request.proxyPassword).c_str());
    }
  }
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER,
                   (request.securityFlags & SECURITY_FLAG_IGNORE_UNKNOWN_CA) ? 0L : 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST,
                   (request.securityFlags & SECURITY_FLAG_IGNORE_CERT_CN_INVALID) ? 0L : 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(transfer->timeouts.connectMs));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, ReadHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, WatchProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, transfer.get());
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  return transfer;
}

// Starts the prepared transfer as the request's.
DWORD Start(Request& request, const std::shared_ptr<Transfer>& transfer) {
  if (curl_multi_add_handle(transfer->multi.get(), transfer->easy.get()) != CURLM_OK)
    return ERROR_INTERNET_INTERNAL_ERROR;
  request.transfer = transfer;
  return ERROR_SUCCESS;
}

// Sets the request's verb for a body of `length` bytes.
void PostVerb(const Request& request, CURL* curl, std::uint64_t length) {
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
  if (const std::string verb = Verb(request); verb != "POST")
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verb.c_str());
}

}  // namespace

DWORD Send(Request& request, const std::wstring& headers, std::string body) {
  const auto transfer = Prepare(request, headers);
  if (!transfer) return ERROR_INTERNET_INTERNAL_ERROR;
  CURL* curl = transfer->easy.get();
  transfer->upload = std::move(body);
  const std::string verb = Verb(request);
  if (verb != "HEAD" && (verb != "GET" || !transfer->upload.empty())) {
    PostVerb(request, curl, transfer->upload.size());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, transfer->upload.data());
  }
  if (const DWORD error = Start(request, transfer); error != ERROR_SUCCESS) return error;
  Pump(*transfer, [&] { return transfer->Unread() > 0; });
  return Answered(request, *transfer);
}

DWORD Begin(Request& request, const std::wstring& headers, std::uint64_t length) {
  const auto transfer = Prepare(request, headers);
  if (!transfer) return ERROR_INTERNET_INTERNAL_ERROR;
  CURL* curl = transfer->easy.get();
  PostVerb(request, curl, length);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadBody);
  curl_easy_setopt(curl, CURLOPT_READDATA, transfer.get());
  transfer->streamed = true;
  transfer->toWrite = length;
  if (const DWORD error = Start(request, transfer); error != ERROR_SUCCESS) return error;
  if (length > 0) Pump(*transfer, [&] { return transfer->sendPaused || transfer->Unread() > 0; });
  return transfer->done && transfer->result != CURLE_OK ? Failed(request, *transfer) : ERROR_SUCCESS;
}

DWORD Write(Request& request, const char* data, std::size_t size) {
  const std::shared_ptr<Transfer> transfer = request.transfer;
  if (!transfer || !transfer->streamed) return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
  if (size > transfer->toWrite) return ERROR_INVALID_PARAMETER;
  transfer->toWrite -= size;
  transfer->outgoing = std::string_view(data, size);
  if (transfer->sendPaused) {
    transfer->sendPaused = false;
    curl_easy_pause(transfer->easy.get(), CURLPAUSE_CONT);
  }
  Pump(*transfer, [&] { return transfer->outgoing.empty() || transfer->Unread() > 0; });
  transfer->outgoing = {};
  return transfer->done && transfer->result != CURLE_OK ? Failed(request, *transfer) : ERROR_SUCCESS;
}

DWORD End(Request& request) {
  const std::shared_ptr<Transfer> transfer = request.transfer;
  if (!transfer || !transfer->streamed) return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
  transfer->streamed = false;
  if (transfer->toWrite > 0) {
    request.transfer.reset();
    return ERROR_INTERNET_CONNECTION_ABORTED;
  }
  Pump(*transfer, [&] { return transfer->Unread() > 0; });
  return Answered(request, *transfer);
}

DWORD Read(Request& request, char* buffer, std::size_t size, std::size_t& read) {
  read = 0;
  const std::shared_ptr<Transfer> transfer = request.transfer;
  if (!transfer || size == 0) return ERROR_SUCCESS;
  if (transfer->Unread() == 0 && !transfer->done) {
    if (transfer->receivePaused) {
      transfer->receivePaused = false;
      curl_easy_pause(transfer->easy.get(), CURLPAUSE_CONT);
    }
    Pump(*transfer, [&] { return transfer->Unread() > 0; });
  }
  read = std::min(size, transfer->Unread());
  if (read == 0)
    return transfer->result == CURLE_OK ? ERROR_SUCCESS
                                        : ErrorOf(transfer->result, transfer->easy.get(), *transfer);
  std::memcpy(buffer, transfer->window.data() + transfer->windowStart, read);
  transfer->windowStart += read;
  return ERROR_SUCCESS;
}

}  // namespace winsim::wininet
