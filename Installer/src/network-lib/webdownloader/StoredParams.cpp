#include "webdownloader/StoredParams.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include <winsim/errors.h>
#include <winsim/registry.h>
#include <winsim/text.h>

#include "config/BuiltInKeys.h"
#include "config/JsonSettingsManagerImpl.h"
#include "config/JsonText.h"
#include "log/Log.h"
#include "proc/ProcUtil.h"
#include "registry/RegistryWrapper.h"
#include "version/InstallationRegistryKey.h"
#include "webdownloader/QueryString.h"

namespace TrelisInstaller {
namespace {

constexpr wchar_t kCommonData[] = L"Common data";
constexpr char kSignature[] = "signature";

RegistryWrapper::View ParamsView() {
  return Is64BitOS() ? WinCommon::Registry::Key64 : WinCommon::Registry::Key32;
}

// The type of a value; REG_NONE when it cannot be read.
DWORD ValueType(const std::wstring& keyPath, const std::wstring& name) {
  HKEY key = nullptr;
  const REGSAM view = *ParamsView() == WinCommon::Registry::Key64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
    return REG_NONE;
  DWORD type = REG_NONE;
  const LSTATUS result = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, nullptr);
  RegCloseKey(key);
  return result == ERROR_SUCCESS ? type : REG_NONE;
}

// Only REG_SZ and REG_EXPAND_SZ values are parameters.
bool IsTextValue(const std::wstring& keyPath, const std::wstring& name) {
  const DWORD type = ValueType(keyPath, name);
  return type == REG_SZ || type == REG_EXPAND_SZ;
}

bool LoadText(const std::wstring& keyPath, const std::wstring& name, std::wstring& value) {
  return IsTextValue(keyPath, name) &&
         RegistryWrapper::LoadStringEx(HKEY_LOCAL_MACHINE, keyPath, name, value, ParamsView());
}

}  // namespace

DownloaderParams LoadParamsFromJsonFromRegistry() {
  DownloaderParams params;
  const std::wstring key = GetProductRegistryKey();
  std::string bytes;
  // A value of another type than REG_BINARY counts as missing.
  if (ValueType(key, kCommonData) != REG_BINARY ||
      !RegistryWrapper::LoadBinary(HKEY_LOCAL_MACHINE, key.c_str(), kCommonData, bytes, ParamsView()) ||
      bytes.empty()) {
    LOG_NETW(Debug) << "Failed to load origin download params";
    return params;
  }
  try {
    JsonSettingsManagerImpl manager;
    if (!manager.VerifySignature(ParseJson(bytes), BuiltInKey(KeyRole::Settings))) {
      LOG_NETW(Warning) << "origin download params: the signature does not verify";
      return params;
    }
    const nlohmann::ordered_json document = ParseOrderedJson(bytes);
    for (const auto& [name, value] : document.items()) {
      const std::wstring wideName = winsim::FromUtf8(name),
                         wideValue = winsim::FromUtf8(value.get<std::string>());
      if (!wideName.empty() && !wideValue.empty() && name != kSignature) params[wideName] = wideValue;
    }
  } catch (const std::exception& e) {
    LOG_NETW(Error) << "LoadParamsFromJsonFromRegistry: " << e.what();
  }
  return params;
}

nlohmann::ordered_json GetJsonObjFrom(const DownloaderParams& params) {
  try {
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    for (const auto& [name, value] : params)
      if (!value.empty()) document[winsim::ToUtf8(name)] = winsim::ToUtf8(value);
    if (!document.empty()) {
      JsonSettingsManagerImpl manager;
      if (!manager.Sign(document, BuiltInKey(KeyRole::SettingsPublic)))
        throw std::runtime_error(manager.messages.empty() ? "signing failed" : manager.messages.back());
    }
    return document;
  } catch (const std::exception& e) {
    LOG_NETW(Error) << "GetJsonObjFrom: " << e.what();
    return nullptr;
  }
}

bool SaveParamsToRegistry(const std::string& compactDocument) {
  return RegistryWrapper::SaveBinaryEx(GetProductRegistryKey().c_str(),
                                       reinterpret_cast<const BYTE*>(compactDocument.data()),
                                       static_cast<DWORD>(compactDocument.size()), ParamsView());
}

DownloaderParams LoadEditionLinks(const std::wstring& keyPath) {
  DownloaderParams params;
  const auto listed = RegistryWrapper::EnumerateSubvaluesEx(keyPath, ParamsView());
  if (!listed) return params;
  std::vector<std::wstring> names = *listed;
  const auto query = std::find(names.begin(), names.end(), L"params");
  if (query != names.end()) names.erase(query);

  std::wstring value;
  if (LoadText(keyPath, L"params", value) && !value.empty()) {
    params[L"params"] = value;
    try {
      for (const auto& [name, pairValue] : ParseParamsValue(value)) params[name] = pairValue;
    } catch (const std::exception& e) {
      LOG_NETW(Warning) << "ParseParamsValue: " << e.what();
    }
  }
  for (const std::wstring& name : names) {
    value.clear();
    if (LoadText(keyPath, name, value) && !value.empty()) params[name] = value;
  }
  return params;
}

PrevVersionDownloaderParams GetPrevVersionDownloaderParams() {
  for (const wchar_t* product : {L"Quorvel 2021", L"Quorvel 2020"}) {
    DownloaderParams params = LoadEditionLinks(std::wstring(L"Software\\") + product + L"\\Links");
    if (!params.empty()) return {product, std::move(params)};
  }
  return {};
}

}  // namespace TrelisInstaller
