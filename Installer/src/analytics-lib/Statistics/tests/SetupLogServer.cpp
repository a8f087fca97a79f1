#include "SetupLogServer.h"

#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/trust.h>

#include "requests/SetupLog.h"

namespace analytics_test {
namespace {

struct ServiceUrl {
  std::string host;
  std::string path;
};

// "https://host/path" of the production service.
ServiceUrl ProductionService() {
  const std::string url = GetSetupLogUrl(false);
  const size_t start = url.find("://") + 3;
  const size_t slash = url.find('/', start);
  return {url.substr(start, slash - start), url.substr(slash)};
}

}  // namespace

SetupLogServer::SetupLogServer() {
  const ServiceUrl service = ProductionService();
  host_ = service.host;
  path_ = service.path;
  const auto root = pki_.Root("root", "/CN=Quorvel Analytics Test Root");
  const auto identity = pki_.Issue("server", root,
                                   winsim::testing::CertificateRequest("/CN=" + service.host)
                                       .Usage("serverAuth")
                                       .AltName("DNS:" + service.host));
  winsim::trust::AddRoots(*winsim::hostfile::Read(root.certificate));
  server_ = std::make_unique<winsim::testing::TestHttpServer>(identity.certificate, identity.key);
  winsim::Machine::Current().SetSetting("/network/isolated", "true");
  Answer(200);
}

void SetupLogServer::Route(unsigned short port) {
  winsim::Machine::Current().SetSetting(
      "/network/endpoints", "{\"" + host_ + ":443\": \"127.0.0.1:" + std::to_string(port) + "\"}");
}

void SetupLogServer::Answer(int status, std::string body) {
  winsim::testing::TestHttpServer::Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  server_->Serve(path_, reply);
  Route(server_->Port());
}

void SetupLogServer::Hang() {
  winsim::testing::TestHttpServer::Reply reply;
  reply.hang = true;
  server_->Serve(path_, reply);
  Route(server_->Port());
}

void SetupLogServer::Trickle() {
  winsim::testing::TestHttpServer::Reply reply;
  reply.generatedBytes = 1 << 20;
  reply.trickleMilliseconds = 200;
  server_->Serve(path_, reply);
  Route(server_->Port());
}

void SetupLogServer::Refuse() {
  Route(winsim::testing::FreeLoopbackPort());
}

std::vector<winsim::testing::TestHttpServer::Request> SetupLogServer::Requests() const {
  return server_->Received();
}

std::vector<std::string> SetupLogServer::Posts() const {
  std::vector<std::string> bodies;
  for (const auto& request : Requests())
    if (request.method == "POST") bodies.push_back(request.body);
  return bodies;
}

}  // namespace analytics_test
