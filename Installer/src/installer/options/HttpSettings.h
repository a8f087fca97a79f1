// The HTTP settings of the run: what every HTTP client made for the run's own
// requests asks of the run options.
#pragma once

#include <string>
#include <vector>

#include "http/Settings.h"
#include "options/OptionsImpl.h"

namespace TrelisInstaller::Options {

class OptionsImpl::HttpSettings : public http::Settings {
 public:
  explicit HttpSettings(const OptionsImpl* options) : options_(options) {}

  // "Quorvel 20 Installer <version>".
  std::string UserAgent() const override;
  // "Verify Peer" of the machine, read at every call.
  bool VerifyPeer() const override;
  // The machine's trusted-root bundle while peers are verified, else empty.
  std::string CaInfo() const override;
  // The user's own proxy alone while the proxy record says it is used and
  // holds a valid address and port. Otherwise the proxies the user's Windows
  // settings name for the URL's scheme and host; an answer with proxies is
  // kept for that scheme and host for the rest of the process, an empty one
  // is asked again.
  std::vector<http::ProxyEntry> GetProxies(const std::string& url) const override;
  // The user's proxy credentials, given only while the proxy record says a
  // proxy is used and asks for authentication.
  http::ProxyCredentials GetProxyCredentials(const http::ProxyEntry& proxy) const override;

 private:
  const OptionsImpl* options_;
};

}  // namespace TrelisInstaller::Options
