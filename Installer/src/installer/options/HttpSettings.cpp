#include "options/HttpSettings.h"

#include <winsim/machine.h>
#include <winsim/text.h>
#include <winsim/trust.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "errors/Exception.h"
#include "options/ProxyFields.h"
#include "proxy/InternetSettings.h"
#include "version/FileVersion.h"

namespace TrelisInstaller::Options {
namespace {

// A request tries at most this many of the proxies the user's settings or a
// proxy script name; each failing one costs a connection attempt.
constexpr std::size_t kMaxProxiesPerRequest = 8;

// Scheme and authority of a URL in lower case ("https://host:443"): the part
// the Windows settings choose proxies by.
std::string OriginOf(const std::string& url) {
  std::size_t end = url.find("://");
  end = end == std::string::npos ? 0 : end + 3;
  end = url.find_first_of("/?#", end);
  std::string origin = url.substr(0, end);
  std::transform(origin.begin(), origin.end(), origin.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return origin;
}

// The proxies found so far, per origin; shared by every settings object.
class ProxyCache {
 public:
  WinCommon::ProxyList For(const std::string& url) {
    const std::string origin = OriginOf(url);
    std::lock_guard guard(lock_);
    auto& list = lists_[origin];
    if (list.empty()) {
      try {
        WinCommon::InternetSettings().GetProxyListForURL(winsim::FromUtf8(url), list);
      } catch (const WinCommon::Exception&) {
        // An unreadable proxy configuration leaves a direct connection.
      }
    }
    return list;
  }

 private:
  std::mutex lock_;
  std::map<std::string, WinCommon::ProxyList> lists_;
};

ProxyCache& Proxies() {
  static ProxyCache cache;
  return cache;
}

}  // namespace

std::string OptionsImpl::HttpSettings::UserAgent() const {
  return "Quorvel 20 Installer " + Config::FileVersion::InstallerVersion().ToString();
}

bool OptionsImpl::HttpSettings::VerifyPeer() const {
  return IsVerifyPeer();
}

std::string OptionsImpl::HttpSettings::CaInfo() const {
  if (!VerifyPeer()) return {};
  return winsim::ToUtf8(winsim::Machine::Current().WindowsPath(winsim::trust::RootBundlePath()));
}

std::vector<http::ProxyEntry> OptionsImpl::HttpSettings::GetProxies(const std::string& url) const {
  const auto own = options_->GetProxyInfo();
  if (own && own->useProxy && IsValidIPv4(own->ip) && IsValidPort(own->port))
    return {{static_cast<std::int32_t>(std::stoul(own->port)), RecordAddress(own->ip)}};
  std::vector<http::ProxyEntry> proxies;
  for (const WinCommon::ProxyEntry& entry : Proxies().For(url)) {
    if (proxies.size() == kMaxProxiesPerRequest) break;
    proxies.push_back({entry.port, winsim::ToUtf8(entry.host)});
  }
  return proxies;
}

http::ProxyCredentials OptionsImpl::HttpSettings::GetProxyCredentials(const http::ProxyEntry&) const {
  const auto proxy = options_->GetProxyInfo();
  if (!proxy || !proxy->useProxy || !proxy->requiresAuthentication) return {};
  return {proxy->user, proxy->pass};
}

std::shared_ptr<http::Settings> OptionsImpl::CreateHttpSettings() const {
  return std::make_shared<HttpSettings>(this);
}

}  // namespace TrelisInstaller::Options
