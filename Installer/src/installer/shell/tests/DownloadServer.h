// The module download server that the shipped download parameters name
// ("https://download.quorvel.example/"): HTTPS on the loopback with a
// certificate of a test root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include <winsim/machine.h>
#include <winsim/testing/http_server.h>
#include <winsim/testing/pki.h>

namespace installer_test {

// How the download server sends a module package.
struct PackageReply {
  bool tamper = false;  // a byte in the middle changed after signing
  int status = 200;
  // The server holds the transfer after this many bytes.
  std::uint64_t stallAfter = std::numeric_limits<std::uint64_t>::max();
};

class DownloadServer {
 public:
  static constexpr char kHost[] = "download.quorvel.example";

  DownloadServer();

  winsim::testing::TestHttpServer& server() { return *server_; }
  // Makes the current machine trust the test root.
  void Trust() const;
  // Makes `machine`, the current one, trust the test root and lead the
  // server's name to this server alone.
  void Attach(winsim::Machine& machine) const;
  // Leads the module URL `modulePath` ("/x64/module/main") to "/files/<name>"
  // and sends there the bytes of the file `package` as `reply` says.
  void ServePackage(const std::string& modulePath, const std::string& name,
                    const std::filesystem::path& package, const PackageReply& reply = {});
  // The member of the machine's "/network/endpoints" map that leads the
  // server's name to `port` (this server's when 0).
  std::string Endpoint(unsigned short port = 0) const;

 private:
  winsim::testing::TestPki pki_;
  winsim::testing::TestIdentity root_;
  std::unique_ptr<winsim::testing::TestHttpServer> server_;
};

}  // namespace installer_test
