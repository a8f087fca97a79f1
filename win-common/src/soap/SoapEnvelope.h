// SOAP 1.1 document/literal envelopes: the request a client writes and the
// answer or fault it reads back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pugi {
class xml_node;
}

namespace WinCommon {

// Client error codes of a SOAP call, as the caller sees them after it.
enum SoapClientError : int {
  SOAPCLIENT_SUCCESS = 0,
  SOAPCLIENT_INITIALIZE_ERROR = 1,
  SOAPCLIENT_OUTOFMEMORY = 2,
  SOAPCLIENT_GENERATE_ERROR = 3,
  SOAPCLIENT_CONNECT_ERROR = 4,
  SOAPCLIENT_SEND_ERROR = 5,
  SOAPCLIENT_SOAPFAULT = 7,
  SOAPCLIENT_PARSEFAULT_ERROR = 8,
  SOAPCLIENT_PARSE_ERROR = 10,
};

struct SoapFault {
  std::string code;
  std::string text;
  std::string detail;
};

// A part of a request's envelope sent as it is written, never held whole: it
// stands in place of the text `marker`, which the envelope holds once, and
// `write` hands its `length` bytes in pieces to the sink it is given (false
// when the part could not be written whole or the sink refused a piece).
struct StreamedPart {
  std::string marker;
  std::uint64_t length = 0;
  std::function<bool(const std::function<bool(std::string_view)>& sink)> write;
};

// The UTF-8 envelope of `operation` in namespace `ns`, declaring the
// prefixes soap, xsi, xsd and soapenc: `writeParameters` adds the parameter
// elements to the operation's element.
std::string WriteSoapRequest(const std::string& ns, const std::string& operation,
                             const std::function<void(pugi::xml_node&)>& writeParameters);

// Runs `readResponse` on the "<operation>Response" element of an answer in
// namespace `ns`; false when the answer is no such envelope or the reader
// finds no result in it.
bool ReadSoapResponse(const std::string& answer, const std::string& ns, const std::string& operation,
                      const std::function<bool(const pugi::xml_node&)>& readResponse);

// The fault of an answer; nothing when it holds none.
std::optional<SoapFault> ReadSoapFault(const std::string& answer);

}  // namespace WinCommon
