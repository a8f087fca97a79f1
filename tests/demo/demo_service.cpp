// quorvel-demo-service: the product's web services on the loopback, for the
// demo and for end-to-end tests. HTTPS on a free port with a root made at
// start; it serves the update service (no newer installer unless one is
// offered), the module download server (<arch>/module/<name>, a 302 to the
// build's signed package), the geo-IP service and the setup-log sink. It
// prints "ready <port>", then each request and each tenth of each package
// sent, until it is ended (SIGTERM or SIGINT), when it removes what it made.
//
//   quorvel-demo-service [--machine DIR] [--fail MODULE=404|stall|slow]...
//                        [--offer VERSION=FILE [--offer-link LINK]] [--packages DIR]
//                        [--modules VERSION]
//
// --machine DIR   the simulated machine (created when missing) trusts the root
//                 and the build's signing root, and reaches the services' names
//                 here ("/network/endpoints")
// --fail M=KIND   module M ("main", "edit", "ocr"; both architectures): 404 for
//                 its name, a package that stalls half way, or one that
//                 trickles out a byte a millisecond
// --offer V=FILE  the update service declares the installer version V (four
//                 numbers) at https://download.quorvel.example/Quorvel20.exe,
//                 which serves FILE (of the host) as it is
// --offer-link L  the reply's link is L as given ("" or "fake" among others)
// --packages DIR  the signed packages are read from DIR instead of the build's
// --modules V     the module download server leads to the packages of version
//                 V (of those the build makes) instead of the newest
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/testing/http_server.h>
#include <winsim/testing/pki.h>
#include <winsim/trust.h>

namespace {

namespace fs = std::filesystem;
using winsim::testing::TestHttpServer;

constexpr char kDownloadHost[] = "download.quorvel.example";
constexpr char kInstallerVersion[] = "20.0.10.3187";
// Bodies from this size on (the packages) are told in tenths as they go out.
constexpr std::uint64_t kToldBodies = 4096;

struct Module {
  const char* name;
  const char* prefix;
};
constexpr Module kModules[] = {
    {"main", "quorvel-20-startup-"}, {"edit", "quorvel-20-edit-module-"}, {"ocr", "quorvel-20-ocr-module-"}};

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

// The update reply's version of "a.b.c.d"; false when the text is not four numbers.
bool ParseVersion(const std::string& text, nlohmann::ordered_json& version) {
  unsigned long numbers[4];
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t end = i < 3 ? text.find('.', at) : text.size();
    const std::string part = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (end == std::string::npos || part.empty() || part.size() > 9 ||
        part.find_first_not_of("0123456789") != std::string::npos)
      return false;
    numbers[i] = std::stoul(part);
    at = end + 1;
  }
  version = {{"major", numbers[0]}, {"minor", numbers[1]}, {"build", numbers[2]}, {"revision", numbers[3]}};
  return true;
}

int Usage(const std::string& problem) {
  std::cerr << "quorvel-demo-service: " << problem
            << "\nusage: quorvel-demo-service [--machine DIR] [--fail MODULE=404|stall|slow]...\n"
               "                            [--offer VERSION=FILE [--offer-link LINK]] [--packages DIR]\n"
               "                            [--modules VERSION]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string machineFolder;
  std::map<std::string, std::string> failures;  // module -> kind
  nlohmann::ordered_json offeredVersion = {{"major", 20}, {"minor", 0}, {"build", 10}, {"revision", 3187}};
  std::string offeredFile;
  std::string offeredLink = std::string("https://") + kDownloadHost + "/Quorvel20.exe";
  fs::path packages = QUORVEL_SIGNED_PACKAGES_DIR;
  std::string modulesVersion = kInstallerVersion;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--machine" && i + 1 < argc) {
      machineFolder = argv[++i];
    } else if (argument == "--fail" && i + 1 < argc) {
      const std::string value = argv[++i];
      const auto equals = value.find('=');
      const std::string module = value.substr(0, equals),
                        kind = equals == std::string::npos ? "" : value.substr(equals + 1);
      const bool known = std::any_of(std::begin(kModules), std::end(kModules),
                                     [&](const Module& m) { return module == m.name; });
      if (!known || (kind != "404" && kind != "stall" && kind != "slow")) return Usage("bad --fail " + value);
      failures[module] = kind;
    } else if (argument == "--offer" && i + 1 < argc) {
      const std::string value = argv[++i];
      const auto equals = value.find('=');
      if (equals == std::string::npos || equals + 1 == value.size() ||
          !ParseVersion(value.substr(0, equals), offeredVersion))
        return Usage("bad --offer " + value);
      offeredFile = value.substr(equals + 1);
    } else if (argument == "--offer-link" && i + 1 < argc) {
      offeredLink = argv[++i];
    } else if (argument == "--packages" && i + 1 < argc) {
      packages = argv[++i];
    } else if (argument == "--modules" && i + 1 < argc) {
      modulesVersion = argv[++i];
      nlohmann::ordered_json parsed;
      if (!ParseVersion(modulesVersion, parsed)) return Usage("bad --modules " + modulesVersion);
    } else {
      return Usage("unknown argument " + argument);
    }
  }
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
    const nlohmann::ordered_json update = {{"version", offeredVersion}, {"downloadLink", offeredLink}};
    if (!offeredFile.empty()) {
      const auto bytes = winsim::hostfile::Read(offeredFile, 1u << 30);
      if (!bytes) throw std::runtime_error("cannot read the offered installer " + offeredFile);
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
    for (const Module& module : kModules) {
      const auto failure = failures.find(module.name);
      for (const char* arch : {"x64", "x86"}) {
        const std::string file = std::string(module.prefix) + modulesVersion + "-" + arch + ".msi";
        const std::string name = std::string("/") + arch + "/module/" + module.name;
        if (failure != failures.end() && failure->second == "404") {
          server.Serve(name, TestHttpServer::Reply{404, "no such module"});
        } else {
          server.Redirect(name, 302, std::string("https://") + kDownloadHost + "/" + file);
        }
        const auto bytes = winsim::hostfile::Read(packages / file, 1u << 30);
        if (!bytes) throw std::runtime_error("the build has no signed package " + file);
        TestHttpServer::Reply reply;
        reply.body = *bytes;
        reply.headers = {"Content-Type: application/octet-stream"};
        if (failure != failures.end() && failure->second == "stall") reply.stallAfter = bytes->size() / 2;
        if (failure != failures.end() && failure->second == "slow") reply.trickleMilliseconds = 1;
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

    if (!machineFolder.empty()) {
      winsim::Machine& machine = winsim::Machine::Use(machineFolder);
      winsim::trust::AddRoots(*winsim::hostfile::Read(root.certificate));
      if (const auto signingRoot = winsim::hostfile::Read(QUORVEL_SIGNING_ROOT))
        winsim::trust::AddRoots(*signingRoot);
      nlohmann::json endpoints = nlohmann::json::object();
      if (const auto existing = machine.Setting("/network/endpoints"))
        endpoints = nlohmann::json::parse(*existing, nullptr, false);
      if (!endpoints.is_object()) endpoints = nlohmann::json::object();
      for (const std::string& host : hosts)
        endpoints[host + ":443"] = "127.0.0.1:" + std::to_string(server.Port());
      machine.SetSetting("/network/endpoints", endpoints.dump());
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
