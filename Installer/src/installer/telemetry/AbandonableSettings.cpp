#include "telemetry/AbandonableSettings.h"

namespace TrelisInstaller {

AbandonableSettings::AbandonableSettings(std::shared_ptr<http::Settings> settings,
                                         const std::atomic<bool>& abandoned)
    : settings_(std::move(settings)), abandoned_(abandoned) {}

std::string AbandonableSettings::UserAgent() const {
  return settings_->UserAgent();
}

bool AbandonableSettings::VerifyPeer() const {
  return settings_->VerifyPeer();
}

std::string AbandonableSettings::CaInfo() const {
  return settings_->CaInfo();
}

std::vector<http::ProxyEntry> AbandonableSettings::GetProxies(const std::string& url) const {
  return settings_->GetProxies(url);
}

http::ProxyCredentials AbandonableSettings::GetProxyCredentials(const http::ProxyEntry& proxy) const {
  return settings_->GetProxyCredentials(proxy);
}

bool AbandonableSettings::Abandoned() const {
  return abandoned_ || settings_->Abandoned();
}

}  // namespace TrelisInstaller
