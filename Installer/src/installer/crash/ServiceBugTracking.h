// The client of the maker's bug-tracking web service: its one operation,
// "AddBug", over a SOAP transport.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <winsim/errors.h>
#include <winsim/types.h>

#include "soap/SoapEnvelope.h"

namespace pugi {
class xml_node;
}

namespace ServiceBugTracking {

// The bytes of an attachment, read as the call is sent: `size` bytes that
// `read` hands in pieces to `take`; false when they could not all be read or
// `take` refused a piece. The call may read them more than once.
struct Attachment {
  std::uint64_t size = 0;
  std::function<bool(const std::function<bool(std::string_view)>& take)> read;
};

// The record of one report, fields in wire order. A string or Data that is
// not set goes on the wire as an empty element with xsi:nil="1".
struct AddBugParameter {
  std::optional<std::wstring> Title;
  std::optional<std::wstring> Description;
  std::optional<std::wstring> ProductName;
  std::optional<std::wstring> ProductVersion;
  std::optional<std::wstring> TesterName;
  std::optional<std::wstring> TesterEmail;
  std::optional<std::wstring> WindowsVersion;
  std::optional<std::wstring> MSOffice;
  std::optional<std::wstring> IEVersion;
  std::optional<std::wstring> FirefoxVersion;
  std::optional<std::wstring> DefaultBrowser;
  std::optional<std::wstring> CPU;
  std::int32_t RAM = 0;
  std::optional<std::wstring> InstalledPath;
  std::int32_t AvailableSpace = 0;
  std::optional<std::wstring> AttachName;
  std::optional<Attachment> Data;
  std::int32_t RegistrySize = 0;
  std::optional<std::wstring> CurrLan;
};

struct AddBugResult {
  std::int32_t Id = 0;
  bool Result = false;
  std::optional<std::wstring> Message;
};

// A text that no other part of a call's envelope holds: Data's place.
std::string NewDataMarker();
// The Base64 text of the attachment, written in `marker`'s place as the call is sent.
WinCommon::StreamedPart EncodedData(const Attachment& data, const std::string& marker);

// The service's namespace URI (it ends in "/") and its address.
const std::string& ServiceNamespace();
std::wstring ServiceUrl();
// The address of the attachment upload, beside the service.
std::string AttachmentUrl();

// Writes the "param" element of the call, Data's text as `dataMarker`; reads
// the "AddBugResponse" element of the answer (false when it lacks Id or
// Result, or they are no number and no truth value).
void WriteAddBugParameter(pugi::xml_node& call, const AddBugParameter& parameter,
                          const std::string& dataMarker);
bool ReadAddBugResponse(const pugi::xml_node& response, AddBugResult& result);

template <class TClient>
class CServiceBugTrackingT : public TClient {
 public:
  CServiceBugTrackingT() : TClient(ServiceUrl()) {}

  // E_POINTER for a null result; otherwise the transport's HRESULT of the
  // call, with `result` filled only on success.
  HRESULT AddBug(AddBugParameter parameter, AddBugResult* result) {
    if (!result) return E_POINTER;
    AddBugResult answer;
    const std::wstring action = L"SOAPAction: \"" + Wide(ServiceNamespace()) + L"AddBug\"\r\n";
    const std::string marker = NewDataMarker();
    std::optional<WinCommon::StreamedPart> data;
    if (parameter.Data) data = EncodedData(*parameter.Data, marker);
    const HRESULT hr = this->Invoke(
        action, ServiceNamespace(), "AddBug",
        [&parameter, &marker](pugi::xml_node& call) { WriteAddBugParameter(call, parameter, marker); },
        [&answer](const pugi::xml_node& response) { return ReadAddBugResponse(response, answer); },
        data ? &*data : nullptr);
    if (hr == S_OK) *result = std::move(answer);
    this->CleanupClient();
    return hr;
  }

 private:
  static std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }
};

}  // namespace ServiceBugTracking
