// What the HTTP client asks of its owner for each transfer: the user agent,
// whether peers are verified and against which roots, the proxies to try for
// a URL and the credentials for each of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace http {

struct ProxyEntry {
  std::int32_t port = 0;
  std::string host;  // UTF-8

  bool operator==(const ProxyEntry&) const = default;
};

struct ProxyCredentials {
  std::string user;
  std::string password;
};

// Settings objects are always owned through a std::shared_ptr made for their
// concrete type, so the interface has no virtual destructor.
class Settings {
 public:
  // Sent as User-Agent; empty sends none.
  virtual std::string UserAgent() const = 0;
  // Whether TLS peers are verified; false is the user's explicit opt-out.
  virtual bool VerifyPeer() const = 0;
  // The file of trusted root certificates that peers are verified against;
  // empty leaves the machine's trusted roots.
  virtual std::string CaInfo() const = 0;
  // The proxies to try for `url`, in order; empty means a direct connection.
  virtual std::vector<ProxyEntry> GetProxies(const std::string& url) const = 0;
  // Empty texts when no credentials are known for `proxy`.
  virtual ProxyCredentials GetProxyCredentials(const ProxyEntry& proxy) const = 0;
  // True once the owner has given up the exchanges made with these settings;
  // an exchange that asks ends as cancelled.
  virtual bool Abandoned() const { return false; }

 protected:
  ~Settings() = default;
};

}  // namespace http
