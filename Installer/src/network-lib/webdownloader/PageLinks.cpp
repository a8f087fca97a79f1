#include <winsim/text.h>

#include <array>
#include <stdexcept>

#include "WebValues.h"
#include "config/ModulesInfo.h"
#include "proc/ProcUtil.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {
namespace {

constexpr std::array<const char*, 8> kLinkTypeNames{"Undefined", "Join",    "Thank", "Uninstall",
                                                    "EULA",      "Privacy", "Terms", "UninstallShowMe"};

constexpr wchar_t kProductFolder[] = L"quorvel-20";

bool IsWebAddress(const std::wstring& link) {
  std::wstring scheme = link.substr(0, link.find(L"://"));
  for (wchar_t& c : scheme)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return link.find(L"://") != std::wstring::npos && (scheme == L"http" || scheme == L"https");
}

}  // namespace

std::string LinkTypeToString(LinkType type) {
  const auto index = static_cast<std::size_t>(type);
  return index < kLinkTypeNames.size() ? kLinkTypeNames[index] : kLinkTypeNames[0];
}

LinkType LinkTypeFromString(const std::wstring& name) {
  if (name == L"show-me") return LinkType::UninstallShowMe;
  for (std::size_t index = 0; index < kLinkTypeNames.size(); ++index)
    if (name == winsim::FromUtf8(kLinkTypeNames[index])) return static_cast<LinkType>(index);
  return LinkType::Undefined;
}

std::string WebDownloaderDataImpl::GetModuleUrl(tavr::ModulesConfiguration id) {
  std::string url = winsim::ToUtf8(GetValueByParamName(L"download_link"));
  if (url.empty()) url = winsim::ToUtf8(web_values::kModuleServerRoot);
  // A link without a scheme is fetched over https, never in clear.
  if (url.find("://") == std::string::npos) url = "https://" + url;
  if (url.back() != '/') url += '/';
  url += Is64BitOS() ? "x64/module/" : "x86/module/";
  const auto module = GetModulesInfo().find(id);
  if (module == GetModulesInfo().end()) throw std::out_of_range("invalid map<K, T> key");
  return url + winsim::ToUtf8(module->second.name);
}

std::wstring WebDownloaderDataImpl::GetLink(LinkType type) {
  std::lock_guard lock(mutex_);
  const auto redirector = originParams_.find(L"redirector_link");
  if (redirector == originParams_.end()) return {};
  // Whatever is linked here is opened with the shell, which would also start
  // programs and open files: only web addresses are links.
  if (!IsWebAddress(redirector->second)) return {};

  const std::wstring& base = redirector->second;
  const std::wstring start = base + (!base.empty() && base.back() == L'/' ? L"" : L"/");
  const std::wstring language = sources_.language ? sources_.language() : L"en";
  std::wstring tail;
  if (const auto params = originParams_.find(L"params"); params != originParams_.end())
    tail += L"&" + params->second;
  if (!appVersion_.empty()) tail += L"&version=" + appVersion_;
  const auto identified = [&] {
    std::wstring ids;
    if (const std::wstring configId = ConfigId(); !configId.empty()) ids += L"&configId=" + configId;
    if (const std::wstring installationId = InstallationId(); !installationId.empty())
      ids += L"&ii=" + installationId;
    return ids;
  };
  const std::wstring folder = std::wstring(kProductFolder) + L"/?";
  switch (type) {
    case LinkType::Thank:
      return start + L"install/" + folder + L"lang=" + language + tail + identified();
    case LinkType::Uninstall:
      return start + L"uninstall/" + folder + L"lang=" + language + tail + identified();
    case LinkType::EULA:
      return start + L"custom/" + folder + L"customvalue=eula&lang=" + language + tail;
    case LinkType::Privacy:
      return start + L"privacy/" + folder + L"lang=" + language + tail;
    case LinkType::Terms:
      return start + L"custom/" + folder + L"customvalue=online-terms&lang=" + language + tail;
    case LinkType::UninstallShowMe:
      return start + L"custom/" + folder + L"customvalue=uninstall-show-me&lang=" + language + tail +
             identified();
    default:
      return {};
  }
}

}  // namespace TrelisInstaller
