// The client of the maker's bug-tracking web service: its one operation,
// "AddBug", over a SOAP transport.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <winsim/errors.h>
#include <winsim/types.h>

namespace pugi {
class xml_node;
}

namespace ServiceBugTracking {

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
  std::optional<std::string> Data;
  std::int32_t RegistrySize = 0;
  std::optional<std::wstring> CurrLan;
};

struct AddBugResult {
  std::int32_t Id = 0;
  bool Result = false;
  std::optional<std::wstring> Message;
};

// The service's namespace URI (it ends in "/") and its address.
const std::string& ServiceNamespace();
std::wstring ServiceUrl();
// The address of the attachment upload, beside the service.
std::string AttachmentUrl();

// Writes the "param" element of the call; reads the "AddBugResponse" element
// of the answer (false when it lacks Id or Result, or they are no number
// and no truth value).
void WriteAddBugParameter(pugi::xml_node& call, const AddBugParameter& parameter);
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
    const HRESULT hr = this->Invoke(
        action, ServiceNamespace(), "AddBug",
        [&parameter](pugi::xml_node& call) { WriteAddBugParameter(call, parameter); },
        [&answer](const pugi::xml_node& response) { return ReadAddBugResponse(response, answer); });
    if (hr == S_OK) *result = std::move(answer);
    this->CleanupClient();
    return hr;
  }

 private:
  static std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }
};

}  // namespace ServiceBugTracking
