#include "webdownloader/StoredParams.h"

#include <nlohmann/json.hpp>

#include <cwchar>
#include <memory>
#include <type_traits>
#include <vector>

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

// What an earlier edition's "Links" key gives at most: values read, the
// characters of one value, the pairs taken from "params". Only REG_SZ and
// REG_EXPAND_SZ values are parameters.
constexpr DWORD kMaxLinkValues = 256;
constexpr DWORD kMaxLinkChars = 8192;
constexpr std::size_t kMaxLinkPairs = 256;
// The longest value name Windows stores, with its terminator.
constexpr DWORD kValueNameBuffer = 16384;

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using OpenKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// The first values of the key, by name, that are text of a bounded length and
// not empty; the others are left out, each kind logged once. Nothing when the
// key cannot be opened.
DownloaderParams LoadLinkTexts(const std::wstring& keyPath) {
  DownloaderParams texts;
  HKEY opened = nullptr;
  const REGSAM view = *ParamsView() == WinCommon::Registry::Key64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ | view, &opened) != ERROR_SUCCESS)
    return texts;
  const OpenKey key(opened);
  std::vector<wchar_t> name(kValueNameBuffer);
  std::vector<wchar_t> data(kMaxLinkChars + 1);
  bool tooLong = false;
  for (DWORD index = 0;; ++index) {
    DWORD nameChars = kValueNameBuffer;
    DWORD type = REG_NONE;
    DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    const LSTATUS result = RegEnumValueW(key.get(), index, name.data(), &nameChars, nullptr, &type,
                                         reinterpret_cast<BYTE*>(data.data()), &bytes);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (index == kMaxLinkValues) {
      LOG_NETW(Warning) << L"HKLM\\" << keyPath << L" holds more than " << kMaxLinkValues
                        << L" values; the rest are left out";
      break;
    }
    if (result == ERROR_MORE_DATA && !tooLong) {
      tooLong = true;
      LOG_NETW(Warning) << L"HKLM\\" << keyPath << L" holds a value longer than " << kMaxLinkChars
                        << L" characters; it is left out";
    }
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
    const std::wstring text(data.data(), wcsnlen(data.data(), bytes / sizeof(wchar_t)));
    if (!text.empty()) texts[std::wstring(name.data(), nameChars)] = text;
  }
  return texts;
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
  DownloaderParams params = LoadLinkTexts(keyPath);
  const auto query = params.find(L"params");
  if (query == params.end()) return params;
  try {
    const DownloaderParams pairs = ParseParamsValue(query->second, kMaxLinkPairs);
    if (pairs.size() == kMaxLinkPairs) {
      LOG_NETW(Warning) << L"The params of HKLM\\" << keyPath << L": pairs after the " << kMaxLinkPairs
                        << L"th are left out";
    }
    // The key's own values win over the pairs.
    params.insert(pairs.begin(), pairs.end());
  } catch (const std::exception& e) {
    LOG_NETW(Warning) << "ParseParamsValue: " << e.what();
  }
  return params;
}

EarlierEditionLinks LoadEarlierEditionLinks() {
  return {LoadEditionLinks(L"Software\\Quorvel 2020\\Links"),
          LoadEditionLinks(L"Software\\Quorvel 2021\\Links")};
}

PrevVersionDownloaderParams NewerEarlierEdition(const EarlierEditionLinks& links) {
  if (!links.of2021.empty()) return {L"Quorvel 2021", links.of2021};
  if (!links.of2020.empty()) return {L"Quorvel 2020", links.of2020};
  return {};
}

}  // namespace TrelisInstaller
