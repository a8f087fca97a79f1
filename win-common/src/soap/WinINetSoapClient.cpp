/*
 * Performs one SOAP exchange per call over WinINet. The constructor turns the URL into host, port
 * and path; Invoke then resets the previous call's state, builds the envelope, sends it and parses
 * the answer. Session and connection are opened on first use and kept for later calls, while the
 * request handle belongs to a single call. A watcher thread shares that handle and closes it when
 * time runs out, so the deadline must be disarmed before the handle is closed or given up.
 */
#include "soap/WinINetSoapClient.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <winsim/errors.h>
#include <winsim/errortext.h>
#include <winsim/network.h>
#include <winsim/wininet.h>

namespace WinCommon {
namespace {

constexpr std::size_t kMaxUrlLength = 2083;
// A redirect status is or-ed into the low bits: 302 is 0x12E, which gives 0x8019012E.
constexpr HRESULT kHttpStatusBase = static_cast<HRESULT>(0x80190000);
constexpr wchar_t kContentType[] = L"Content-Type: text/xml; charset=utf-8\r\n";
// A call, sending and reading included, ends after this long.
constexpr long kCallSeconds = 60;
// The largest answer read; a longer one is read as no answer.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;

// The URL in the ANSI code page (UTF-8 on this machine) with unsafe characters percent-escaped.
bool EscapeUrl(const std::wstring& url, std::wstring& escaped) {
  if (url.empty()) return false;
  // The first conversion only measures, so the second can fill a buffer of exactly that many
  // bytes. The length is passed explicitly, so no terminator is counted.
  const int size =
      WideCharToMultiByte(CP_ACP, 0, url.c_str(), static_cast<int>(url.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return false;
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, url.c_str(), static_cast<int>(url.size()), narrow.data(), size, nullptr,
                      nullptr);
  // The percent sign is not in this list, so escapes already present in the URL pass through
  // unchanged instead of being escaped twice.
  static constexpr char kUnsafe[] = " \"<>\\^`{|}";
  escaped.clear();
  for (const char c : narrow) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || std::string_view(kUnsafe).find(c) != std::string_view::npos) {
      // Room for the percent sign, two hex digits and the terminator.
      wchar_t code[4];
      std::swprintf(code, 4, L"%%%02X", byte);
      escaped += code;
    } else {
      escaped += static_cast<wchar_t>(byte);
    }
    // The limit applies to the escaped length, where one byte can take three characters. Checking
    // inside the loop stops early on very long input.
    if (escaped.size() > kMaxUrlLength) return false;
  }
  return true;
}

}  // namespace

// Closes the request when the call's time is up; WinINet then ends the send or
// read that is blocked on it.
class WinINetSoapClient::Deadline {
 public:
  Deadline(void* request, std::chrono::steady_clock::duration limit)
      : request_(request), watcher_([this, limit] { Watch(limit); }) {}
  // Wakes the watcher and waits for it to end, so no thread can touch the handle once the object
  // is gone. The flag is set under the mutex, otherwise the watcher could miss the notification
  // and sleep out the whole limit.
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    watcher_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // Whether the request was closed: its handle is no longer the caller's.
  bool Expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }

 private:
  void Watch(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    // Yields the value of done_, so a spurious wake-up does not end the wait. A limit of zero
    // expires at once unless done_ is already set.
    if (changed_.wait_for(lock, limit, [this] { return done_; })) return;
    // Flag and close happen under one lock, so a caller that sees Expired() return true knows the
    // handle has already been closed.
    expired_ = true;
    InternetCloseHandle(request_);
  }

  void* const request_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool expired_ = false;
  // Declared last because members are initialised in order: the thread starts at once and uses the
  // mutex, the condition and both flags.
  std::thread watcher_;
};

WinINetSoapClient::WinINetSoapClient(const std::wstring& url) {
  std::wstring escaped;
  if (!EscapeUrl(url, escaped)) return;
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  // A non-zero length with a null pointer asks WinINet to point into the given string instead of
  // copying. Those pieces are not null-terminated, so they are copied below by length, while
  // `escaped` still lives.
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
  if (!InternetCrackUrlW(escaped.c_str(), 0, 0, &parts)) return;
  host_.assign(parts.lpszHostName, parts.dwHostNameLength);
  port_ = parts.nPort;
  secure_ = parts.nScheme == INTERNET_SCHEME_HTTPS;
  objectPath_.assign(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
  // The query is kept as part of the object path, since the request line needs both.
  if (parts.lpszExtraInfo) objectPath_.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
}

WinINetSoapClient::~WinINetSoapClient() {
  CleanupClient();
  CloseHandles();
}

HRESULT WinINetSoapClient::Invoke(const std::wstring& soapActionLine, const std::string& ns,
                                  const std::string& operation,
                                  const std::function<void(pugi::xml_node&)>& writeParameters,
                                  const std::function<bool(const pugi::xml_node&)>& readResponse,
                                  const StreamedPart* streamed) {
  // Must come before streamed_ is set, because the clean-up resets that pointer. The caller's part
  // is only pointed to and has to outlive the call.
  CleanupClient();
  streamed_ = streamed;
  try {
    requestBody_ = WriteSoapRequest(ns, operation, writeParameters);
  } catch (const std::bad_alloc&) {
    clientError_ = SOAPCLIENT_OUTOFMEMORY;
    return E_OUTOFMEMORY;
  }
  if (requestBody_.empty()) {
    clientError_ = SOAPCLIENT_GENERATE_ERROR;
    return E_FAIL;
  }
  const HRESULT sent = SendRequest(soapActionLine);
  if (sent != S_OK) {
    Disarm();
    return sent;
  }
  const std::optional<std::string> answer = ReadAnswer();
  Disarm();
  // An answer that breaks off fails the call as a failed send does.
  if (!answer) return E_FAIL;
  if (!ReadSoapResponse(*answer, ns, operation, readResponse)) {
    clientError_ = SOAPCLIENT_PARSE_ERROR;
    return E_FAIL;
  }
  return S_OK;
}

// The time point survives CleanupClient and so holds for later calls; a call already under way
// keeps the limit it started with.
void WinINetSoapClient::SetDeadline(std::chrono::steady_clock::time_point until) {
  until_ = until;
}

void WinINetSoapClient::Disarm() {
  // The watcher has closed this handle already; dropping it prevents a second close.
  if (deadline_ && deadline_->Expired()) request_ = nullptr;
  deadline_.reset();
}

void WinINetSoapClient::CleanupClient() {
  // Comes first so that the watcher cannot close the handle while it is being closed below.
  Disarm();
  requestBody_.clear();
  streamed_ = nullptr;
  if (request_) InternetCloseHandle(request_);
  request_ = nullptr;
  fault_.reset();
  clientError_ = SOAPCLIENT_SUCCESS;
}

HRESULT WinINetSoapClient::OpenConnection() {
  if (connection_) return S_OK;
  session_ = InternetOpenW(L"VCSoapClient", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (session_)
    connection_ =
        InternetConnectW(session_, host_.c_str(), port_, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  if (connection_) return S_OK;
  // Also drops a session that opened without a connection, so the next call starts afresh.
  CloseHandles();
  return E_FAIL;
}

HRESULT WinINetSoapClient::SendRequest(const std::wstring& soapActionLine) {
  if (FAILED(OpenConnection())) {
    clientError_ = SOAPCLIENT_CONNECT_ERROR;
    return E_FAIL;
  }
  // The action line must bring its own line break, as the content type follows it directly.
  const std::wstring headers = soapActionLine + kContentType;
  LPCWSTR acceptTypes[] = {L"text/*", nullptr};
  DWORD flags = INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_UI;
  if (secure_) flags |= INTERNET_FLAG_SECURE;
  request_ = HttpOpenRequestW(connection_, L"POST", objectPath_.c_str(), L"HTTP/1.0", nullptr, acceptTypes,
                              flags, 0);
  if (!request_) {
    clientError_ = SOAPCLIENT_SEND_ERROR;
    return E_FAIL;
  }
  std::chrono::steady_clock::duration limit =
      std::chrono::seconds(winsim::network::DeadlineSeconds(kCallSeconds));
  // The earlier end wins: with a 60 s limit and `until` 10 s away the call gets 10 s. An `until`
  // already past would give a negative duration, which is raised to zero.
  if (until_)
    limit = std::max(std::chrono::steady_clock::duration::zero(),
                     std::min(limit, *until_ - std::chrono::steady_clock::now()));
  deadline_ = std::make_unique<Deadline>(request_, limit);
  // A proxy that asks for credentials gets the request once more, then its
  // answer is read like any other (no credentials are kept and no dialog is shown).
  bool retryAllowed = true;
  DWORD status = 0;
  for (;;) {
    if (!SendBody(headers)) {
      // A send can fail although a status has arrived, so a redirect is still reported as such.
      status = ReadStatusCode();
      return status >= 300 && status <= 308 ? (kHttpStatusBase | static_cast<HRESULT>(status)) : E_FAIL;
    }
    status = ReadStatusCode();
    // A second 407 leaves the loop and returns S_OK below, as does a status like 404; the body
    // then goes to the parser.
    if (status != 407 || !retryAllowed) break;
    retryAllowed = false;
  }
  if (status >= 300 && status <= 308) return kHttpStatusBase | static_cast<HRESULT>(status);
  if (status == 500) {
    clientError_ = SOAPCLIENT_SOAPFAULT;
    // A failed read becomes empty text, so it is judged by the fault parser like any other body.
    fault_ = ReadSoapFault(ReadAnswer().value_or(std::string()));
    if (!fault_) clientError_ = SOAPCLIENT_PARSEFAULT_ERROR;
    return E_FAIL;
  }
  return S_OK;
}

bool WinINetSoapClient::SendBody(const std::wstring& headers) {
  if (!streamed_)
    return HttpSendRequestW(request_, headers.c_str(), static_cast<DWORD>(headers.size()),
                            requestBody_.data(), static_cast<DWORD>(requestBody_.size()));
  const std::string_view envelope(requestBody_);
  // The marker must occur exactly once, or the place of the streamed part would be ambiguous. The
  // second search starts one character on, so overlapping matches count too.
  const std::size_t at = envelope.find(streamed_->marker);
  if (streamed_->marker.empty() || at == std::string_view::npos ||
      envelope.find(streamed_->marker, at + 1) != std::string_view::npos)
    return false;
  const std::string_view head = envelope.substr(0, at);
  const std::string_view tail = envelope.substr(at + streamed_->marker.size());
  // The marker itself is not sent: 300 bytes before it, a part of 1000 and 50 after it give 1350.
  // WinINet needs this total before the body, and as a DWORD.
  const std::uint64_t total = head.size() + streamed_->length + tail.size();
  if (streamed_->length > std::numeric_limits<DWORD>::max() || total > std::numeric_limits<DWORD>::max())
    return false;
  INTERNET_BUFFERSW buffers{};
  buffers.dwStructSize = sizeof buffers;
  buffers.lpcszHeader = headers.c_str();
  buffers.dwHeadersLength = static_cast<DWORD>(headers.size());
  buffers.dwBufferTotal = static_cast<DWORD>(total);
  if (!HttpSendRequestExW(request_, &buffers, nullptr, 0, 0)) return false;
  const auto write = [this](std::string_view bytes) {
    DWORD written = 0;
    return bytes.size() <= std::numeric_limits<DWORD>::max() &&
           InternetWriteFile(request_, bytes.data(), static_cast<DWORD>(bytes.size()), &written) &&
           written == bytes.size();
  };
  // The order is fixed: the pieces in sequence, then the end of the request, after which the
  // response can be read. The first failure skips the rest.
  return write(head) && streamed_->write(write) && write(tail) && HttpEndRequestW(request_, nullptr, 0, 0);
}

DWORD WinINetSoapClient::ReadStatusCode() {
  wchar_t text[16] = {};
  // WinINet counts this buffer in bytes, not characters.
  DWORD length = sizeof text;
  if (!request_ || !HttpQueryInfoW(request_, HTTP_QUERY_STATUS_CODE, text, &length, nullptr)) return 0;
  return static_cast<DWORD>(std::wcstoul(text, nullptr, 10));
}

std::optional<std::string> WinINetSoapClient::ReadAnswer() {
  std::string answer;
  char chunk[4096];
  for (;;) {
    DWORD read = 0;
    if (!request_ || !InternetReadFile(request_, chunk, sizeof chunk, &read)) return std::nullopt;
    if (read == 0) return answer;
    // Cannot underflow, as the answer never grows past the cap. Returning empty text instead of
    // nullopt sends an oversized answer to the parser, so it ends as a parse error and not as a
    // broken read.
    if (read > kMaxAnswerBytes - answer.size()) return std::string();
    answer.append(chunk, read);
  }
}

void WinINetSoapClient::CloseHandles() {
  Disarm();
  // Children are closed before their parents: request, connection, session.
  for (void** handle : {&request_, &connection_, &session_}) {
    if (*handle) InternetCloseHandle(*handle);
    *handle = nullptr;
  }
}

}  // namespace WinCommon
