// The setup-log service of a test: an HTTPS server on the loopback with a
// certificate of a test root that the machine trusts, reached under the
// service's own name through the machine's endpoint map. It records every
// post and answers as the test says.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <winsim/testing/http_server.h>
#include <winsim/testing/pki.h>

#include "http/Settings.h"

namespace analytics_test {

class SetupLogServer {
 public:
  // Serves the production service of the test machine, answering 200.
  SetupLogServer();

  // Answers every post with this status and body.
  void Answer(int status, std::string body = "");
  // Accepts the post and never answers.
  void Hang();
  // Answers 200 with a body that trickles out a byte at a time, fast enough
  // for the client's stall check and too long for any run to wait for.
  void Trickle();
  // The service's name leads to a port where nothing listens: the connection
  // is refused (until the next Answer or Hang).
  void Refuse();

  // The server behind the service's name, which may serve further paths of its host.
  winsim::testing::TestHttpServer& Server() { return *server_; }

  // The bodies posted so far.
  std::vector<std::string> Posts() const;
  std::vector<winsim::testing::TestHttpServer::Request> Requests() const;

 private:
  winsim::testing::TestPki pki_;
  std::unique_ptr<winsim::testing::TestHttpServer> server_;
  void Route(unsigned short port);

  std::string host_;
  std::string path_;
};

// Settings that verify peers against the machine's roots, without proxies.
struct PlainSettings : http::Settings {
  std::string UserAgent() const override { return "Quorvel 20 Installer test"; }
  bool VerifyPeer() const override { return true; }
  std::string CaInfo() const override { return {}; }
  std::vector<http::ProxyEntry> GetProxies(const std::string&) const override { return {}; }
  http::ProxyCredentials GetProxyCredentials(const http::ProxyEntry&) const override { return {}; }
};

}  // namespace analytics_test
