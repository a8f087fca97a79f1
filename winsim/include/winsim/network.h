// The simulated machine's network, for code that talks HTTP through libcurl.
//
// machine.json settings:
//   "/network/hosts":     {"name": "10.0.0.5"}   names and their IPv4 addresses (like the hosts file)
//   "/network/endpoints": {"name:443": "127.0.0.1:41234"}   a name and port served by a local port;
//                         TLS still checks the certificate against the name
//   "/network/isolated":  true   names other than literals, "localhost" and mapped names are not
//                         resolved (tests set it, so nothing reaches the host's resolver)
//   "/network/stallSeconds": 2   how long a transfer may go without data before it ends
//   "/network/deadlineSeconds": 3   how long a whole exchange with a service may take
//   "/network/downloadSeconds": 5   how long a download nobody watches may take
//   "/network/downloadBytes": 65536   the most a download of unannounced length may bring
//
// TLS peers are verified against the machine's trusted roots only (the trust
// area's bundle; a machine that trusts no root verifies no peer), and the
// host's proxy environment variables never apply: a proxy is used only when
// the caller sets one on the handle.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>

namespace winsim::network {

// The address of `name` in the hosts map (compared without case), or nothing.
std::optional<std::string> HostsMapAddress(const std::string& name);

// Whether the machine may look up `name` for a connection to `port`: always
// unless isolated; then only literals, "localhost", names of the hosts map
// and names with an endpoint for that port.
bool MayResolve(const std::string& name, long port);

// The stall time of the machine's network, else `fallback` (seconds).
long StallSeconds(long fallback);
// The overall time allowed to one exchange with a service, else `fallback` (seconds).
long DeadlineSeconds(long fallback);
// The overall time allowed to a download nobody watches, else `fallback` (seconds).
long DownloadSeconds(long fallback);
// The most bytes a download of unannounced length may bring, else `fallback`.
std::int64_t DownloadBytes(std::int64_t fallback);

// Binds an easy handle to the machine's network: name mapping, isolation,
// trusted roots and no proxy from the environment. Options set later on the
// handle (CURLOPT_PROXY, CURLOPT_SSL_VERIFYPEER, ...) still apply. The object
// owns the lists it gives the handle and must outlive its transfers.
class CurlBinding {
 public:
  explicit CurlBinding(CURL* curl);
  ~CurlBinding();
  CurlBinding(const CurlBinding&) = delete;
  CurlBinding& operator=(const CurlBinding&) = delete;

 private:
  curl_slist* connectTo_ = nullptr;
};

}  // namespace winsim::network
