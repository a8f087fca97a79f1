#include "guid/WmiConnection.h"

#include <cstdio>

#include "log/Log.h"

namespace {

std::string HresultText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
  return text;
}

}  // namespace

// The process's COM security is left to the program's start-up: the proxy
// blanket below gives the WMI calls the impersonation level they need.
WmiConnection::WmiConnection() : com_(COINIT_APARTMENTTHREADED) {
  IWbemLocator* locator = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(&locator));
  if (FAILED(hr)) {
    LOG_UTIL(Warning) << "Failed to create the WMI locator: " << HresultText(hr);
    return;
  }
  hr = locator->ConnectServer(_bstr_t(L"ROOT\\CIMV2"), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                              &services_);
  if (FAILED(hr)) {
    LOG_UTIL(Warning) << "Failed to connect to ROOT\\CIMV2: " << HresultText(hr);
  } else {
    hr = CoSetProxyBlanket(services_, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    if (FAILED(hr))
      LOG_UTIL(Warning) << "Failed to set the WMI proxy blanket: " << HresultText(hr);
    else
      connected_ = true;
  }
  locator->Release();
}

WmiConnection::~WmiConnection() {
  if (services_) services_->Release();
}

_variant_t QueryWmiProperty(WmiConnection& connection, const std::string& query,
                            const std::wstring& property) {
  if (!connection.Services()) return {};
  IEnumWbemClassObject* results = nullptr;
  HRESULT hr = connection.Services()->ExecQuery(_bstr_t(L"WQL"), _bstr_t(query.c_str()),
                                                WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                                nullptr, &results);
  if (FAILED(hr)) {
    LOG_UTIL(Warning) << "WMI query \"" << query << "\" failed: " << HresultText(hr);
    return {};
  }
  IWbemClassObject* object = nullptr;
  ULONG returned = 0;
  hr = results->Next(WBEM_INFINITE, 1, &object, &returned);
  results->Release();
  if (FAILED(hr) || returned == 0 || !object) return {};

  VARIANT value;
  VariantInit(&value);
  hr = object->Get(property.c_str(), 0, &value, nullptr, nullptr);
  object->Release();
  if (FAILED(hr)) return {};
  _variant_t copy;
  hr = VariantCopy(&copy, &value);
  VariantClear(&value);
  if (FAILED(hr)) _com_issue_error(hr);
  return copy;
}
