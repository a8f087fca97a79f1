/*
 * Sets up an HTTPS server on the loopback with a certificate issued under a test root; clients
 * reach it once the machine trusts that root and its endpoint map leads the host name here.
 */
#include "DownloadServer.h"

#include <winsim/host_file.h>
#include <winsim/trust.h>

namespace installer_test {

DownloadServer::DownloadServer() {
  root_ = pki_.Root("root", "/CN=Quorvel Download Test Root");
  const std::string host = kHost;
  const auto identity = pki_.Issue(
      "server", root_,
      winsim::testing::CertificateRequest("/CN=" + host).Usage("serverAuth").AltName("DNS:" + host));
  server_ = std::make_unique<winsim::testing::TestHttpServer>(identity.certificate, identity.key);
}

void DownloadServer::Trust() const {
  winsim::trust::AddRoots(*winsim::hostfile::Read(root_.certificate));
}

void DownloadServer::Attach(winsim::Machine& machine) const {
  Trust();
  machine.SetSetting("/network/endpoints", "{" + Endpoint() + "}");
}

void DownloadServer::ServePackage(const std::string& modulePath, const std::string& name,
                                  const std::filesystem::path& package, const PackageReply& reply) {
  const std::string path = "/files/" + name;
  // The module URL itself answers 302 whatever `reply` says; its status and stall apply to the
  // file behind it.
  server_->Redirect(modulePath, 302, path);
  winsim::testing::TestHttpServer::Reply sent;
  sent.body = *winsim::hostfile::Read(package);
  // XOR with a nonzero value surely changes the byte and keeps the length: of 5 bytes, byte 2
  // differs.
  if (reply.tamper) sent.body[sent.body.size() / 2] ^= 0x5a;
  sent.status = reply.status;
  sent.stallAfter = reply.stallAfter;
  server_->Serve(path, std::move(sent));
}

// Without braces, so that a caller can join several members into one map.
std::string DownloadServer::Endpoint(unsigned short port) const {
  return "\"" + std::string(kHost) + ":443\": \"127.0.0.1:" + std::to_string(port ? port : server_->Port()) +
         "\"";
}

}  // namespace installer_test
