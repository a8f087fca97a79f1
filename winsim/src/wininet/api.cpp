// The WinINet calls over the handle table and the transfer.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include <winsim/errors.h>
#include <winsim/text.h>
#include <winsim/user.h>
#include <winsim/wininet.h>

#include "handles.h"
#include "transfer.h"

using winsim::wininet::Connection;
using winsim::wininet::FindAs;
using winsim::wininet::Handle;
using winsim::wininet::Request;
using winsim::wininet::Session;

namespace {

template <typename T>
T Fail(DWORD code, T answer) {
  SetLastError(code);
  return answer;
}

std::wstring Text(LPCWSTR text) {
  return text ? text : L"";
}

// Copies a text answer (with its terminator) into a caller's byte buffer.
BOOL AnswerText(const std::wstring& text, LPVOID buffer, LPDWORD length) {
  const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  if (!buffer || *length < bytes) {
    *length = bytes;
    return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  }
  std::memcpy(buffer, text.c_str(), bytes);
  *length = bytes - sizeof(wchar_t);
  return TRUE;
}

BOOL AnswerDword(DWORD value, LPVOID buffer, LPDWORD length) {
  if (!buffer || *length < sizeof(DWORD)) {
    *length = sizeof(DWORD);
    return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  }
  std::memcpy(buffer, &value, sizeof value);
  *length = sizeof(DWORD);
  return TRUE;
}

DWORD* TimeoutOf(Handle& handle, DWORD option) {
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
      return &handle.timeouts.connectMs;
    case INTERNET_OPTION_SEND_TIMEOUT:
      return &handle.timeouts.sendMs;
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
      return &handle.timeouts.receiveMs;
    default:
      return nullptr;
  }
}

}  // namespace

HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass, DWORD flags) {
  if (flags != 0) return Fail(ERROR_INVALID_PARAMETER, HINTERNET{});
  if (accessType != INTERNET_OPEN_TYPE_PRECONFIG && accessType != INTERNET_OPEN_TYPE_DIRECT &&
      accessType != INTERNET_OPEN_TYPE_PROXY)
    return Fail(ERROR_INVALID_PARAMETER, HINTERNET{});
  if (accessType == INTERNET_OPEN_TYPE_PROXY && (!proxy || !*proxy))
    return Fail(ERROR_INVALID_PARAMETER, HINTERNET{});
  auto session = std::make_shared<Session>();
  session->agent = Text(agent);
  session->accessType = accessType;
  if (accessType == INTERNET_OPEN_TYPE_PROXY) {
    session->proxy = Text(proxy);
    session->bypass = Text(proxyBypass);
  }
  return winsim::wininet::Open(session);
}

HINTERNET InternetConnectW(HINTERNET sessionHandle, LPCWSTR serverName, INTERNET_PORT port, LPCWSTR, LPCWSTR,
                           DWORD service, DWORD, DWORD_PTR) {
  auto session = FindAs<Session>(sessionHandle, Handle::Kind::Session);
  if (!session) return nullptr;
  if (service != INTERNET_SERVICE_HTTP || !serverName || !*serverName)
    return Fail(ERROR_INVALID_PARAMETER, HINTERNET{});
  auto connection = std::make_shared<Connection>();
  connection->session = session;
  connection->timeouts = session->timeouts;
  connection->proxyUser = session->proxyUser;
  connection->proxyPassword = session->proxyPassword;
  connection->host = serverName;
  connection->port = port == INTERNET_INVALID_PORT_NUMBER ? INTERNET_DEFAULT_HTTP_PORT : port;
  return winsim::wininet::Open(connection);
}

HINTERNET HttpOpenRequestW(HINTERNET connectionHandle, LPCWSTR verb, LPCWSTR objectName, LPCWSTR version,
                           LPCWSTR, LPCWSTR* acceptTypes, DWORD flags, DWORD_PTR) {
  auto connection = FindAs<Connection>(connectionHandle, Handle::Kind::Connection);
  if (!connection) return nullptr;
  const std::wstring versionText = Text(version);
  if (!versionText.empty() && versionText != L"HTTP/1.0" && versionText != L"HTTP/1.1")
    return Fail(ERROR_INVALID_PARAMETER, HINTERNET{});
  auto request = std::make_shared<Request>();
  request->connection = connection;
  request->timeouts = connection->timeouts;
  request->proxyUser = connection->proxyUser;
  request->proxyPassword = connection->proxyPassword;
  request->verb = verb && *verb ? verb : L"GET";
  request->object = Text(objectName);
  request->http10 = versionText == L"HTTP/1.0";
  for (LPCWSTR* type = acceptTypes; type && *type; ++type) request->acceptTypes.push_back(*type);
  request->flags = flags;
  return winsim::wininet::Open(request);
}

BOOL HttpSendRequestW(HINTERNET requestHandle, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength) {
  auto request = FindAs<Request>(requestHandle, Handle::Kind::Request);
  if (!request) return FALSE;
  std::wstring headerText;
  if (headers)
    headerText = headersLength == static_cast<DWORD>(-1) ? headers : std::wstring(headers, headersLength);
  std::string body = optional ? std::string(static_cast<const char*>(optional), optionalLength) : "";
  const DWORD error = winsim::wininet::Send(*request, headerText, std::move(body));
  return error == ERROR_SUCCESS ? TRUE : Fail(error, FALSE);
}

BOOL HttpSendRequestExW(HINTERNET requestHandle, INTERNET_BUFFERSW* buffersIn, INTERNET_BUFFERSW* buffersOut,
                        DWORD flags, DWORD_PTR) {
  auto request = FindAs<Request>(requestHandle, Handle::Kind::Request);
  if (!request) return FALSE;
  if (!buffersIn || buffersIn->dwStructSize != sizeof *buffersIn || buffersIn->Next || buffersIn->lpvBuffer ||
      buffersOut || flags)
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::wstring headerText;
  if (const LPCWSTR headers = buffersIn->lpcszHeader)
    headerText = buffersIn->dwHeadersLength == static_cast<DWORD>(-1)
                     ? headers
                     : std::wstring(headers, buffersIn->dwHeadersLength);
  const DWORD error = winsim::wininet::Begin(*request, headerText, buffersIn->dwBufferTotal);
  return error == ERROR_SUCCESS ? TRUE : Fail(error, FALSE);
}

BOOL InternetWriteFile(HINTERNET requestHandle, LPCVOID buffer, DWORD toWrite, LPDWORD written) {
  auto request = FindAs<Request>(requestHandle, Handle::Kind::Request);
  if (!request) return FALSE;
  if (!written || (!buffer && toWrite)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  *written = 0;
  const DWORD error = winsim::wininet::Write(*request, static_cast<const char*>(buffer), toWrite);
  if (error != ERROR_SUCCESS) return Fail(error, FALSE);
  *written = toWrite;
  return TRUE;
}

BOOL HttpEndRequestW(HINTERNET requestHandle, INTERNET_BUFFERSW* buffersOut, DWORD flags, DWORD_PTR) {
  auto request = FindAs<Request>(requestHandle, Handle::Kind::Request);
  if (!request) return FALSE;
  if (buffersOut || flags) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  const DWORD error = winsim::wininet::End(*request);
  return error == ERROR_SUCCESS ? TRUE : Fail(error, FALSE);
}

BOOL HttpQueryInfoW(HINTERNET requestHandle, DWORD infoLevel, LPVOID buffer, LPDWORD length, LPDWORD index) {
  auto request = FindAs<Request>(requestHandle, Handle::Kind::Request);
  if (!request) return FALSE;
  if (!length || (index && *index != 0)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  const DWORD level = infoLevel & ~HTTP_QUERY_FLAG_NUMBER;
  const bool number = (infoLevel & HTTP_QUERY_FLAG_NUMBER) != 0;
  if (!request->sent) return Fail(ERROR_HTTP_HEADER_NOT_FOUND, FALSE);
  if (level == HTTP_QUERY_STATUS_CODE)
    return number ? AnswerDword(request->status, buffer, length)
                  : AnswerText(std::to_wstring(request->status), buffer, length);
  if (level == HTTP_QUERY_STATUS_TEXT && !number)
    return AnswerText(winsim::FromUtf8(request->statusText), buffer, length);
  return Fail(ERROR_HTTP_HEADER_NOT_FOUND, FALSE);
}

BOOL InternetReadFile(HINTERNET requestHandle, LPVOID buffer, DWORD toRead, LPDWORD read) {
  auto request = FindAs<Request>(requestHandle, Handle::Kind::Request);
  if (!request) return FALSE;
  if (!read || (!buffer && toRead)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::size_t count = 0;
  const DWORD error = winsim::wininet::Read(*request, static_cast<char*>(buffer), toRead, count);
  *read = static_cast<DWORD>(count);
  return error == ERROR_SUCCESS ? TRUE : Fail(error, FALSE);
}

BOOL InternetSetOptionW(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
  auto object = winsim::wininet::Find(handle);
  if (!object) return FALSE;
  if (!buffer) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (DWORD* timeout = TimeoutOf(*object, option)) {
    if (length < sizeof(DWORD)) return Fail(ERROR_INTERNET_INVALID_OPTION, FALSE);
    std::memcpy(timeout, buffer, sizeof(DWORD));
    return TRUE;
  }
  if (option == INTERNET_OPTION_PROXY_USERNAME || option == INTERNET_OPTION_PROXY_PASSWORD) {
    const auto* text = static_cast<const wchar_t*>(buffer);
    const std::wstring value(text, std::find(text, text + length, L'\0'));
    (option == INTERNET_OPTION_PROXY_USERNAME ? object->proxyUser : object->proxyPassword) = value;
    return TRUE;
  }
  if (option == INTERNET_OPTION_SECURITY_FLAGS && object->kind == Handle::Kind::Request) {
    if (length < sizeof(DWORD)) return Fail(ERROR_INTERNET_INVALID_OPTION, FALSE);
    std::memcpy(&static_cast<Request&>(*object).securityFlags, buffer, sizeof(DWORD));
    return TRUE;
  }
  return Fail(ERROR_INTERNET_INVALID_OPTION, FALSE);
}

BOOL InternetQueryOptionW(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD length) {
  auto object = winsim::wininet::Find(handle);
  if (!object) return FALSE;
  if (!length) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (DWORD* timeout = TimeoutOf(*object, option)) return AnswerDword(*timeout, buffer, length);
  if (option == INTERNET_OPTION_PROXY_USERNAME) return AnswerText(object->proxyUser, buffer, length);
  if (option == INTERNET_OPTION_PROXY_PASSWORD) return AnswerText(object->proxyPassword, buffer, length);
  if (option == INTERNET_OPTION_SECURITY_FLAGS && object->kind == Handle::Kind::Request)
    return AnswerDword(static_cast<const Request&>(*object).securityFlags, buffer, length);
  return Fail(ERROR_INTERNET_INVALID_OPTION, FALSE);
}

BOOL InternetCloseHandle(HINTERNET handle) {
  return winsim::wininet::Close(handle) ? TRUE : Fail(ERROR_INVALID_HANDLE, FALSE);
}

DWORD InternetErrorDlg(HWND window, HINTERNET request, DWORD error, DWORD, LPVOID*) {
  if (!FindAs<Request>(request, Handle::Kind::Request)) return GetLastError();
  const std::wstring text =
      error == ERROR_INTERNET_INCORRECT_PASSWORD
          ? L"The proxy server requires a user name and password."
          : L"The connection to the server failed (error " + std::to_wstring(error) + L").";
  const int answer = MessageBoxW(window, text.c_str(), L"Windows Security", MB_OKCANCEL | MB_DEFBUTTON2);
  return answer == IDOK ? ERROR_INTERNET_FORCE_RETRY : ERROR_CANCELLED;
}
