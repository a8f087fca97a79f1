// SOAP calls over WinINet: one HTTP/1.0 POST per call to the service URL,
// the HTTP status turned into an HRESULT and a client error. A call has an
// overall deadline (machine.json "/network/deadlineSeconds" shortens it) and
// an answer of at most 1 MiB.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <winsim/types.h>

#include "soap/SoapEnvelope.h"

namespace WinCommon {

class WinINetSoapClient {
 public:
  // Escapes the URL (at most 2083 characters) and cracks it; an URL that
  // fails either keeps the defaults (http, port 80, no host, no path).
  explicit WinINetSoapClient(const std::wstring& url);
  virtual ~WinINetSoapClient();
  WinINetSoapClient(const WinINetSoapClient&) = delete;
  WinINetSoapClient& operator=(const WinINetSoapClient&) = delete;

  // One call: writes the operation's envelope, sends it with this SOAPAction
  // line ("SOAPAction: \"...\"\r\n") and reads the response element. The
  // HRESULT of the call; GetClientError tells which step failed. A `streamed`
  // part is written in its marker's place as the request is sent.
  HRESULT Invoke(const std::wstring& soapActionLine, const std::string& ns, const std::string& operation,
                 const std::function<void(pugi::xml_node&)>& writeParameters,
                 const std::function<bool(const pugi::xml_node&)>& readResponse,
                 const StreamedPart* streamed = nullptr);

  // Every later call ends by `until` too, when that comes before its own deadline.
  void SetDeadline(std::chrono::steady_clock::time_point until);
  // Empties the request and the answer, closes the request, forgets the fault.
  void CleanupClient();
  // S_OK when the answer is to be parsed, E_FAIL, E_OUTOFMEMORY, or
  // 0x80190000 with a redirect status (300 to 308).
  HRESULT SendRequest(const std::wstring& soapActionLine);
  // The status of the current request, 0 when it cannot be read.
  DWORD ReadStatusCode();
  // Closes the request, connection and session, in this order.
  void CloseHandles();

  SoapClientError GetClientError() const { return clientError_; }
  const std::optional<SoapFault>& GetFault() const { return fault_; }
  const std::wstring& GetHost() const { return host_; }
  WORD GetPort() const { return port_; }
  bool IsSecure() const { return secure_; }
  const std::wstring& GetObjectPath() const { return objectPath_; }

 private:
  class Deadline;

  HRESULT OpenConnection();
  // Sends the request's headers and body, the streamed part in its place.
  bool SendBody(const std::wstring& headers);
  // The whole answer of the current request; empty when it passes the cap,
  // nothing when a read fails (the request was closed or the answer broke off).
  std::optional<std::string> ReadAnswer();
  // Ends the current request's deadline; a request it closed is forgotten.
  void Disarm();

  std::wstring host_;
  WORD port_ = 80;
  bool secure_ = false;
  std::wstring objectPath_;
  std::string requestBody_;
  const StreamedPart* streamed_ = nullptr;
  SoapClientError clientError_ = SOAPCLIENT_SUCCESS;
  std::optional<SoapFault> fault_;
  void* session_ = nullptr;
  void* connection_ = nullptr;
  void* request_ = nullptr;
  std::unique_ptr<Deadline> deadline_;
  std::optional<std::chrono::steady_clock::time_point> until_;
};

}  // namespace WinCommon
