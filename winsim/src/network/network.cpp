/*
 * Makes libcurl transfers follow the network settings of the simulated machine. A CurlBinding
 * turns the hosts and endpoints maps into a connect-to list and installs a resolver hook on the
 * handle; during the transfer the hook asks MayResolve, which reads the same maps again. Nothing
 * is cached here, so a changed setting shows at the next call. The binding owns the list and has
 * to outlive the transfers on its handle.
 */
#include <winsim/network.h>

#include <arpa/inet.h>

#include <memory>
#include <nlohmann/json.hpp>

#include <winsim/machine.h>
#include <winsim/text.h>
#include <winsim/trust.h>

namespace winsim::network {
namespace {

// Parsing runs with exceptions off, so malformed JSON becomes a discarded value; that is no object
// and ends as an empty map, just like a missing setting.
nlohmann::json Map(const std::string& pointer) {
  const auto text = Machine::Current().Setting(pointer);
  if (!text) return nlohmann::json::object();
  auto map = nlohmann::json::parse(*text, nullptr, false);
  return map.is_object() ? map : nlohmann::json::object();
}

bool IsIpLiteral(const std::string& text) {
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// Isolation needs the exact text "true"; a missing setting compares unequal and leaves the machine
// connected.
bool IsIsolated() {
  return Machine::Current().Setting("/network/isolated") == std::optional<std::string>("true");
}

// "name:port" keys of the endpoint map whose value is "address:port" with an IP literal.
std::optional<std::string> EndpointOf(const std::string& key) {
  // Held in a variable because items() only refers to the object it walks.
  const auto endpoints = Map("/network/endpoints");
  const std::wstring wanted = FromUtf8(key);
  for (const auto& [name, value] : endpoints.items()) {
    if (!value.is_string() || !EqualsNoCase(FromUtf8(name), wanted)) continue;
    const std::string target = value.get<std::string>();
    const auto colon = target.rfind(':');
    if (colon != std::string::npos && IsIpLiteral(target.substr(0, colon))) return target;
  }
  return std::nullopt;
}

// The host and port of the URL a transfer is about to connect for.
bool HostAndPort(CURL* curl, std::string& host, long& port) {
  char* url = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) return false;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return false;
  char* hostText = nullptr;
  char* portText = nullptr;
  bool ok = curl_url_get(parsed.get(), CURLUPART_HOST, &hostText, 0) == CURLUE_OK &&
            curl_url_get(parsed.get(), CURLUPART_PORT, &portText, CURLU_DEFAULT_PORT) == CURLUE_OK;
  if (ok) {
    host = hostText;
    // inet_pton accepts no brackets, so "[::1]" has to become "::1" before IsIpLiteral sees it.
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    port = std::strtol(portText, nullptr, 10);
  }
  curl_free(hostText);
  curl_free(portText);
  return ok;
}

// Refuses the lookup (the transfer ends as an unresolvable name) when the
// machine may not resolve the transfer's host.
int CheckResolve(void*, void*, void* user) {
  std::string host;
  long port = 0;
  // A URL that cannot be read counts as a refusal too.
  if (!HostAndPort(static_cast<CURL*>(user), host, port)) return 1;
  return MayResolve(host, port) ? 0 : 1;
}

// A positive whole number at `pointer` of machine.json, else `fallback`.
std::int64_t PositiveSetting(const char* pointer, std::int64_t fallback) {
  const auto text = Machine::Current().Setting(pointer);
  if (!text) return fallback;
  const auto value = nlohmann::json::parse(*text, nullptr, false);
  // Text such as "soon", a fraction, 0 and -1 all end as the fallback.
  return value.is_number_integer() && value.get<std::int64_t>() > 0 ? value.get<std::int64_t>() : fallback;
}

long SecondsSetting(const char* pointer, long fallback) {
  return static_cast<long>(PositiveSetting(pointer, fallback));
}

}  // namespace

std::optional<std::string> HostsMapAddress(const std::string& name) {
  const std::wstring wanted = FromUtf8(name);
  const auto hosts = Map("/network/hosts");
  for (const auto& [key, value] : hosts.items()) {
    if (value.is_string() && EqualsNoCase(FromUtf8(key), wanted) && IsIpLiteral(value.get<std::string>()))
      return value.get<std::string>();
  }
  return std::nullopt;
}

bool MayResolve(const std::string& name, long port) {
  if (!IsIsolated() || IsIpLiteral(name) || EqualsNoCase(FromUtf8(name), L"localhost")) return true;
  // The endpoint map opens one port of a name, a hosts entry opens them all.
  return HostsMapAddress(name) || EndpointOf(name + ":" + std::to_string(port));
}

long StallSeconds(long fallback) {
  return SecondsSetting("/network/stallSeconds", fallback);
}

long DeadlineSeconds(long fallback) {
  return SecondsSetting("/network/deadlineSeconds", fallback);
}

long DownloadSeconds(long fallback) {
  return SecondsSetting("/network/downloadSeconds", fallback);
}

std::int64_t DownloadBytes(std::int64_t fallback) {
  return PositiveSetting("/network/downloadBytes", fallback);
}

CurlBinding::CurlBinding(CURL* curl) {
  // Endpoints first: a name and port of the endpoint map wins over the name's hosts entry.
  const auto endpoints = Map("/network/endpoints");
  for (const auto& [key, value] : endpoints.items()) {
    if (const auto target = EndpointOf(key))
      connectTo_ = curl_slist_append(connectTo_, (key + ":" + *target).c_str());
  }
  const auto hosts = Map("/network/hosts");
  for (const auto& [name, value] : hosts.items()) {
    if (const auto address = HostsMapAddress(name))
      connectTo_ = curl_slist_append(connectTo_, (name + "::" + *address + ":").c_str());
  }
  // libcurl keeps the pointer and does not copy this list, hence the destructor frees it.
  curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo_);
  curl_easy_setopt(curl, CURLOPT_RESOLVER_START_FUNCTION, CheckResolve);
  // The handle is its own callback data, so that CheckResolve can ask it for the current URL.
  curl_easy_setopt(curl, CURLOPT_RESOLVER_START_DATA, curl);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_CAINFO, trust::RootBundlePath().c_str());
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
}

CurlBinding::~CurlBinding() {
  curl_slist_free_all(connectTo_);
}

}  // namespace winsim::network
