// quorvel-demo-service: the product's web services on the loopback, for the
// demo and for end-to-end tests. HTTPS on a free port with a root made at
// start; it serves the update service (no newer installer unless one is
// offered), the module download server (<arch>/module/<name>, a 302 to the
// build's signed package), the geo-IP service and the setup-log sink. It
// prints "ready <port>", then each request and each tenth of each package
// sent, until it is ended (SIGTERM or SIGINT), when it removes what it made
// and takes its endpoints out of the machine's settings again. Its options:
// `quorvel-demo-service --help` (demo_options.cpp).
#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/testing/http_server.h>
#include <winsim/testing/pki.h>
#include <winsim/trust.h>

#include "demo_endpoints.h"
#include "demo_options.h"

namespace {

namespace fs = std::filesystem;
using winsim::testing::TestHttpServer;

constexpr char kDownloadHost[] = "download.quorvel.example";
// Bodies from this size on (the packages) are told in tenths as they go out.
constexpr std::uint64_t kToldBodies = 4096;

// The host of "https://host/path" (lower case as given).
std::string HostOf(const std::string& url) {
  const auto start = url.find("://");
  const std::string rest = start == std::string::npos ? url : url.substr(start + 3);
  return rest.substr(0, rest.find_first_of(":/"));
}

std::string PathOf(const std::string& url) {
  const auto start = url.find("://");
  const auto slash = url.find('/', start == std::string::npos ? 0 : start + 3);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

std::string SoapLocation(const std::string& nameSpace) {
  const std::string result =
      R"(<?xml version="1.0"?><geoIP latitude="52.5" longitude="13.4" country="Germany" countryISO2="DE" )"
      R"(state="Berlin" city="Berlin" IPAddress="127.0.0.1" status="OK"/>)";
  std::string escaped;
  for (const char c : result) {
    if (c == '<')
      escaped += "&lt;";
    else if (c == '>')
      escaped += "&gt;";
    else if (c == '&')
      escaped += "&amp;";
    else if (c == '"')
      escaped += "&quot;";
    else
      escaped += c;
  }
  return R"(<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">)"
         R"(<soap:Body><GetLocationInfoResponse xmlns=")" +
         nameSpace + R"("><GetLocationInfoResult>)" + escaped +
         "</GetLocationInfoResult></GetLocationInfoResponse></soap:Body></soap:Envelope>";
}

}  // namespace

int main(int argc, char** argv) {
  demo::Options options;
  options.offeredVersion = *demo::ParseVersion(demo::kInstallerVersion);
  options.offeredLink = std::string("https://") + kDownloadHost + "/Quorvel20.exe";
  options.packages = QUORVEL_SIGNED_PACKAGES_DIR;
  if (const auto ended = demo::ReadOptions(argc, argv, options)) return *ended;
  const std::vector<std::string> hosts = {kDownloadHost, HostOf(QUORVEL_SERVICE_ROOT),
                                          HostOf(QUORVEL_STAGE_SERVICE_ROOT), HostOf(QUORVEL_GEOIP_URL)};
  // The serving threads inherit the blocked signals; the main thread waits for them.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  try {
    winsim::testing::TestPki pki;
    const auto root = pki.Root("root", "/CN=Quorvel Demo Service Root");
    std::string names = "IP:127.0.0.1";
    for (const std::string& host : hosts) names += ",DNS:" + host;
    const auto identity =
        pki.Issue("server", root,
                  winsim::testing::CertificateRequest("/CN=" + hosts[0]).Usage("serverAuth").AltName(names));
    TestHttpServer server(identity.certificate, identity.key);

    // The update service: this installer is the newest, unless another one is offered.
    const nlohmann::ordered_json update = {{"version", options.offeredVersion},
                                           {"downloadLink", options.offeredLink}};
    if (!options.offeredFile.empty()) {
      const auto bytes = winsim::hostfile::Read(options.offeredFile, 1u << 30);
      if (!bytes) throw std::runtime_error("cannot read the offered installer " + options.offeredFile);
      TestHttpServer::Reply reply;
      reply.body = *bytes;
      reply.headers = {"Content-Type: application/octet-stream"};
      server.Serve("/Quorvel20.exe", std::move(reply));
    }
    for (const char* serviceRoot : {QUORVEL_SERVICE_ROOT, QUORVEL_STAGE_SERVICE_ROOT}) {
      const std::string base = PathOf(serviceRoot) == "/" ? "" : PathOf(serviceRoot);
      server.Serve(base + "/api/v1/products/info", update.dump());
      server.Serve(base + "/api/v1/setup/log", "");
    }
    server.Serve(PathOf(QUORVEL_GEOIP_URL), SoapLocation(QUORVEL_GEOIP_NAMESPACE));

    // The module download server: a module's name leads to its signed package.
    for (const demo::Module& module : demo::kModules) {
      const auto failure = options.failures.find(module.name);
      for (const char* arch : {"x64", "x86"}) {
        const std::string file = std::string(module.prefix) + options.modulesVersion + "-" + arch + ".msi";
        const std::string name = std::string("/") + arch + "/module/" + module.name;
        if (failure != options.failures.end() && failure->second == "404") {
          server.Serve(name, TestHttpServer::Reply{404, "no such module"});
        } else {
          server.Redirect(name, 302, std::string("https://") + kDownloadHost + "/" + file);
        }
        const auto bytes = winsim::hostfile::Read(options.packages / file, 1u << 30);
        if (!bytes) throw std::runtime_error("the build has no signed package " + file);
        TestHttpServer::Reply reply;
        reply.body = *bytes;
        reply.headers = {"Content-Type: application/octet-stream"};
        if (failure != options.failures.end() && failure->second == "stall")
          reply.stallAfter = bytes->size() / 2;
        if (failure != options.failures.end() && failure->second == "slow") reply.trickleMilliseconds = 1;
        server.Serve("/" + file, std::move(reply));
      }
    }

    std::mutex output;
    server.Observe(
        [&](const TestHttpServer::Request& request, int status, std::uint64_t sent, std::uint64_t length) {
          std::lock_guard lock(output);
          const std::string host = request.Header("Host");
          if (sent == 0)
            std::cout << request.method << " https://" << host << request.target << " " << status << " ("
                      << length << " bytes)" << std::endl;
          else if (length >= kToldBodies)
            std::cout << "  " << request.target << " " << sent * 100 / length << "% sent" << std::endl;
        });

    std::optional<demo::PublishedEndpoints> endpoints;
    if (!options.machineFolder.empty()) {
      winsim::Machine& machine = winsim::Machine::Use(options.machineFolder);
      winsim::trust::AddRoots(*winsim::hostfile::Read(root.certificate));
      if (const auto signingRoot = winsim::hostfile::Read(QUORVEL_SIGNING_ROOT))
        winsim::trust::AddRoots(*signingRoot);
      endpoints.emplace(machine, hosts, server.Port());
    }

    {
      std::lock_guard lock(output);
      std::cout << "ready " << server.Port() << std::endl;
    }
    int signal = 0;
    sigwait(&ending, &signal);
  } catch (const std::exception& e) {
    std::cerr << "quorvel-demo-service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
