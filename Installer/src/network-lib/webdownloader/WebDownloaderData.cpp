#include "webdownloader/WebDownloaderData.h"

#include <nlohmann/json.hpp>

#include <winsim/module.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "WebValues.h"
#include "l10n/Localizer.h"
#include "log/Log.h"
#include "os/PathHelpers.h"
#include "settings/InstallerSettingsImpl.h"
#include "spawn/OpenAsUser.h"
#include "webdownloader/QueryString.h"

namespace TrelisInstaller {
namespace {

std::wstring LowerAscii(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return text;
}

// A value of the settings, empty when they cannot give one.
std::wstring Ask(const std::function<std::wstring()>& source, const char* what) {
  try {
    return source ? source() : std::wstring();
  } catch (const std::exception& e) {
    LOG_NETW(Warning) << "no " << what << ": " << e.what();
    return {};
  }
}

nlohmann::ordered_json AllMembers(const DownloaderParams& params) {
  nlohmann::ordered_json members = nlohmann::ordered_json::object();
  for (const auto& [name, value] : params) members[winsim::ToUtf8(name)] = winsim::ToUtf8(value);
  return members;
}

}  // namespace

WebDownloaderDataImpl::Sources WebDownloaderDataImpl::Sources::OfProcess() {
  Sources sources;
  sources.module = GetModuleHandleW(nullptr);
  sources.configId = [] { return InstallerSettingsImpl::Instance().GetConfigId(); };
  sources.installationId = [] { return InstallerSettingsImpl::Instance().GetOrGenerateInstallationID(); };
  sources.location = [] { return GeoIpDetector::GetLocationInfo(); };
  sources.language = [] { return GuiFramework::GetTextLocalization::GetCurrentLanguage(); };
  return sources;
}

WebDownloaderDataImpl::WebDownloaderDataImpl(Sources sources) : sources_(std::move(sources)) {
  LoadDownloaderParams();
}

void WebDownloaderDataImpl::LoadDownloaderParams() {
  std::lock_guard lock(mutex_);
  LOG_NETW(Debug) << "load downloader params ...";
  try {
    DownloaderParams current = GetDownloadArguments(sources_.module);
    const auto params = current.find(L"params");
    if (params != current.end() && LowerAscii(params->second) == LowerAscii(L"configId=" + ConfigId()))
      current.erase(params);
    currentParams_ = std::move(current);
    if (currentParams_.empty()) {
      LOG_NETW(Warning) << "currentDownloaderParams is empty!";
    }

    originParams_ = LoadOriginDownloaderParamsOrUseCurrent(currentParams_);
    if (!originParams_.count(L"redirector_link"))
      originParams_[L"redirector_link"] = web_values::kRedirectBase;
    if (!originParams_.count(L"download_link"))
      originParams_[L"DOWNLOAD_LINK"] = web_values::kModuleServerRoot;
    if (!originParams_.count(L"contact_email")) originParams_[L"contact_email"] = web_values::kContactEmail;

    const auto location = sources_.location ? sources_.location() : nullptr;
    if (location && !location->countryISO2.empty()) {
      originParams_.erase(L"country_iso2");
      originParams_.emplace(L"country_iso2", location->countryISO2);
    }

    const std::wstring id = InstallationId();
    ReplaceMkey2(currentParams_, id);
    ReplaceMkey2(originParams_, id);
  } catch (const std::exception& e) {
    LOG_NETW(Error) << "LoadDownloaderParams: " << e.what();
  }
}

DownloaderParams WebDownloaderDataImpl::LoadOriginDownloaderParamsOrUseCurrent(
    const DownloaderParams& current) {
  LOG_NETW(Debug) << "reading origin downloader params ...";
  originNeedsSaving_ = false;
  earlierEditions_ = LoadEarlierEditionLinks();
  DownloaderParams earlier = earlierEditions_.of2020;
  for (const auto& [name, value] : earlierEditions_.of2021) earlier[name] = value;

  DownloaderParams result = LoadParamsFromJsonFromRegistry();
  if (result.empty() && !earlier.empty()) {
    LOG_NETW(Debug) << "reading origin downloader params - failed, use current to merge with tavep";
    result = current;
    originNeedsSaving_ = true;
  }
  result = MergeDownloaderParams(result, earlier);
  if (result.empty()) {
    LOG_NETW(Debug) << "reading origin downloader params - failed, use current.";
    originNeedsSaving_ = true;
    return current;
  }
  LOG_NETW(Debug) << "reading origin downloader params - complete.";
  const auto link = current.find(L"download_link");
  if (link != current.end() && !link->second.empty() && link->second != result[L"download_link"]) {
    result[L"DOWNLOAD_LINK"] = link->second;
    originNeedsSaving_ = true;
  }
  return result;
}

PrevVersionDownloaderParams WebDownloaderDataImpl::PreviousEdition() {
  std::lock_guard lock(mutex_);
  return NewerEarlierEdition(earlierEditions_);
}

std::wstring WebDownloaderDataImpl::ConfigId() {
  return Ask(sources_.configId, "configuration id");
}

std::wstring WebDownloaderDataImpl::InstallationId() {
  return Ask(sources_.installationId, "installation id");
}

std::string WebDownloaderDataImpl::SignedText(const DownloaderParams& params) {
  const nlohmann::ordered_json document = GetJsonObjFrom(params);
  return document.is_null() ? std::string() : document.dump();
}

void WebDownloaderDataImpl::SaveOriginDownloaderParams() {
  std::lock_guard lock(mutex_);
  LOG_NETW(Debug) << "Save origin downloader params ...";
  if (!originNeedsSaving_) {
    LOG_NETW(Debug) << "origin downloader params already saved";
    return;
  }
  if (originParams_.empty()) {
    LOG_NETW(Warning)
        << "TrelisInstaller::WebDownloaderDataImpl::SaveOriginDownloaderParams - saves empty params!";
  }
  try {
    const std::string text = SignedText(originParams_);
    if (text.empty()) return;
    LOG_NETW(Debug) << "downloaderParams: " << Log::Excerpt(text);
    SaveParamsToRegistry(text);
  } catch (const std::exception& e) {
    LOG_NETW(Error) << "SaveOriginDownloaderParams: " << e.what();
  }
}

const DownloaderParams& WebDownloaderDataImpl::OriginDownloadParams() {
  std::lock_guard lock(mutex_);
  LOG_NETW(Debug) << "query origin download params ...";
  if (originParams_.empty()) {
    LOG_NETW(Warning) << "OriginDownloadParams - returns empty!";
  } else {
    LOG_NETW(Trace) << "origin download params is " << Log::Excerpt(SignedText(originParams_));
  }
  return originParams_;
}

const DownloaderParams& WebDownloaderDataImpl::CurrentDownloadParams() {
  std::lock_guard lock(mutex_);
  LOG_NETW(Debug) << "query current download params ...";
  if (currentParams_.empty()) {
    LOG_NETW(Warning) << "CurrentDownloadParams - returns empty!";
  } else {
    LOG_NETW(Trace) << "current download params is " << Log::Excerpt(SignedText(currentParams_));
  }
  return currentParams_;
}

std::wstring WebDownloaderDataImpl::GetValueByParamName(const std::wstring& name) {
  std::lock_guard lock(mutex_);
  LOG_NETW(Debug) << L"query param " << name << L" from origin downloader params ...";
  const auto origin = originParams_.find(name);
  if (origin != originParams_.end() && !origin->second.empty()) return origin->second;
  LOG_NETW(Debug) << L"query param " << name
                  << L" from origin downloader params failed, search in current downloader params ...";
  const auto current = currentParams_.find(name);
  if (current != currentParams_.end() && !current->second.empty()) return current->second;
  LOG_NETW(Warning) << L"query param " << name << L" failed!";
  return {};
}

void WebDownloaderDataImpl::SetAppVersion(const std::wstring& version) {
  std::lock_guard lock(mutex_);
  appVersion_ = version;
}

std::wstring WebDownloaderDataImpl::GetAppVersion() {
  std::lock_guard lock(mutex_);
  return appVersion_;
}

void WebDownloaderDataImpl::ExtractDownloadParams() {
  std::lock_guard lock(mutex_);
  try {
    const std::wstring folder = winsim::winpath::Parent(WinCommon::GetModuleFilePathString());
    if (folder.empty()) return;
    const std::wstring path = winsim::winpath::Join(folder, L"download-params.json");
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["origin"] = AllMembers(originParams_);
    document["current"] = AllMembers(currentParams_);
    document["installationID"] = winsim::ToUtf8(InstallationId());
    const std::string text = document.dump(2);
    WriteAndOpenAsUser(path, text);
  } catch (const std::exception& e) {
    LOG_NETW(Error) << "ExtractDownloadParams: " << e.what();
  }
}

WebDownloaderData::WebDownloaderData()
    : impl_(std::make_unique<WebDownloaderDataImpl>(WebDownloaderDataImpl::Sources::OfProcess())) {}

WebDownloaderData& WebDownloaderData::Instance() {
  static WebDownloaderData instance;
  return instance;
}

}  // namespace TrelisInstaller
