#include "transfer.h"

#include <openssl/x509_vfy.h>

#include <chrono>
#include <memory>

#include <winsim/network.h>
#include <winsim/text.h>

#include "proxy.h"

namespace winsim::wininet {
namespace {

constexpr std::size_t kMaxAnswer = 64u << 20;

using Clock = std::chrono::steady_clock;

struct Exchange {
  Request* request = nullptr;
  Timeouts timeouts;
  Clock::time_point lastActivity = Clock::now();
  curl_off_t lastTotal = -1;
  bool stalled = false;
  bool tooLarge = false;
  bool cancelled = false;
};

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t bytes = size * count;
  if (exchange.request->body.size() + bytes > kMaxAnswer) {
    exchange.tooLarge = true;
    return 0;
  }
  exchange.request->body.append(data, bytes);
  return bytes;
}

// Keeps the reason phrase of the last status line ("HTTP/1.1 404 Not Found").
std::size_t ReadHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    exchange.request->body.clear();
    std::string text;
    const auto code = line.find(' ');
    const auto reason = code == std::string::npos ? std::string::npos : line.find(' ', code + 1);
    if (reason != std::string::npos) text = line.substr(reason + 1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    exchange.request->statusText = text;
  }
  return size * count;
}

// Ends a transfer whose handle was closed, or that moved no byte either way
// for longer than its time-out.
int WatchProgress(void* user, curl_off_t downTotal, curl_off_t down, curl_off_t upTotal, curl_off_t up) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (exchange.request->closed) {
    exchange.cancelled = true;
    return 1;
  }
  const auto now = Clock::now();
  if (down + up != exchange.lastTotal) {
    exchange.lastTotal = down + up;
    exchange.lastActivity = now;
    return 0;
  }
  const bool sending = upTotal > 0 && up < upTotal;
  const DWORD limit = sending ? exchange.timeouts.sendMs : exchange.timeouts.receiveMs;
  if (now - exchange.lastActivity > std::chrono::milliseconds(limit)) {
    exchange.stalled = true;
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

DWORD ErrorOf(CURLcode code, CURL* curl, const Exchange& exchange) {
  if (exchange.cancelled) return ERROR_INTERNET_OPERATION_CANCELLED;
  if (exchange.stalled) return ERROR_INTERNET_TIMEOUT;
  if (exchange.tooLarge) return ERROR_INTERNET_CONNECTION_ABORTED;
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

}  // namespace

DWORD Send(Request& request, const std::wstring& headers, const std::string& body) {
  const Connection& connection = *request.connection;
  const Session& session = *connection.session;
  const bool secure = (request.flags & INTERNET_FLAG_SECURE) != 0;
  const std::wstring scheme = secure ? L"https" : L"http";
  const std::wstring object =
      request.object.empty() || request.object.front() != L'/' ? L"/" + request.object : request.object;
  const std::wstring url =
      scheme + L"://" + connection.host + L":" + std::to_wstring(connection.port) + object;

  request.sent = false;
  request.status = 0;
  request.statusText.clear();
  request.body.clear();
  request.readOffset = 0;

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return ERROR_INTERNET_INTERNAL_ERROR;
  CURL* curl = handle.get();
  const network::CurlBinding binding(curl);
  Exchange exchange;
  exchange.request = &request;
  exchange.timeouts = Capped(request.timeouts);
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(HeaderList(request, headers),
                                                                         curl_slist_free_all);

  curl_easy_setopt(curl, CURLOPT_URL, ToUtf8(url).c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                   request.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
  if (!session.agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, ToUtf8(session.agent).c_str());
  const std::string verb = ToUtf8(request.verb.empty() ? L"GET" : request.verb);
  if (verb == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (verb != "GET" || !body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (verb != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verb.c_str());
  }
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
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(exchange.timeouts.connectMs));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, ReadHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, WatchProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  if (result == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  } else {
    // A proxy that asks for credentials answers like any server, also when it
    // refuses a tunnel or drops the connection after its answer.
    long connectStatus = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    const bool proxyRefused = connectStatus == 407 || (status == 407 && result == CURLE_RECV_ERROR);
    if (!proxyRefused) {
      request.body.clear();
      return ErrorOf(result, curl, exchange);
    }
    if (connectStatus == 407) {
      request.body.clear();
      request.statusText = "Proxy Authentication Required";
    }
    status = 407;
  }
  request.status = static_cast<DWORD>(status);
  request.sent = true;
  return ERROR_SUCCESS;
}

}  // namespace winsim::wininet
