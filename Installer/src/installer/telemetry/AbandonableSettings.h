// The run's HTTP settings for the deliveries of one facade, with the flag
// that the facade's release sets: a delivery still running then ends at the
// next check of its exchange instead of at its own deadline.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "http/Settings.h"

namespace TrelisInstaller {

class AbandonableSettings : public http::Settings {
 public:
  AbandonableSettings(std::shared_ptr<http::Settings> settings, const std::atomic<bool>& abandoned);

  std::string UserAgent() const override;
  bool VerifyPeer() const override;
  std::string CaInfo() const override;
  std::vector<http::ProxyEntry> GetProxies(const std::string& url) const override;
  http::ProxyCredentials GetProxyCredentials(const http::ProxyEntry& proxy) const override;
  bool Abandoned() const override;

 private:
  const std::shared_ptr<http::Settings> settings_;
  const std::atomic<bool>& abandoned_;
};

}  // namespace TrelisInstaller
