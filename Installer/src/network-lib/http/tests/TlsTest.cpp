#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <winsim/host_file.h>
#include <winsim/testing/http_server.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/pki.h>
#include <winsim/testing/tinyproxy.h>
#include <winsim/trust.h>

#include "TestSettings.h"
#include "http/ClientImpl.h"
#include "http/Errors.h"

namespace http {
namespace {

using winsim::testing::CertificateRequest;
using winsim::testing::TestHttpServer;
using winsim::testing::TestIdentity;

class TlsTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    SetSetting("/network/isolated", "true");
    root_ = pki_.Root("root", "/CN=Client Test Root");
    other_ = pki_.Root("other", "/CN=Other Root");
    winsim::trust::AddRoots(*winsim::hostfile::Read(root_.certificate));
    std::filesystem::create_directories(Host(L"C:\\dl"));
  }

  static CertificateRequest ServerAuth(const char* subject) {
    return CertificateRequest(subject).Usage("serverAuth").AltName("DNS:files.test,IP:127.0.0.1");
  }

  winsim::testing::TestPki pki_;
  TestIdentity root_, other_;
};

TEST_F(TlsTest, EveryOperationChecksThePeerAgainstTheMachinesRoots) {
  const auto good = pki_.Issue("good", root_, ServerAuth("/CN=files.test"));
  const auto stranger = pki_.Issue("stranger", other_, ServerAuth("/CN=files.test"));
  const auto expired = pki_.Issue(
      "expired", root_, ServerAuth("/CN=files.test").Validity("20200101000000Z", "20210101000000Z"));
  const auto otherName =
      pki_.Issue("othername", root_,
                 CertificateRequest("/CN=elsewhere.test").Usage("serverAuth").AltName("DNS:elsewhere.test"));

  const struct {
    const char* name;
    TestIdentity identity;
    bool verifyPeer;
    bool passes;
  } cases[] = {
      {"a certificate of the machine's root", good, true, true},
      {"another root", stranger, true, false},
      {"another name", otherName, true, false},
      {"expired", expired, true, false},
      {"another root without peer verification", stranger, false, true},
  };
  const struct {
    const char* name;
    std::function<void(Client&, const std::string&)> run;
  } operations[] = {
      {"Request",
       [](Client& client, const std::string& url) {
         client.Request({"GET", url});
       }},
      {"GetContentInfo", [](Client& client, const std::string& url) { client.GetContentInfo(url); }},
      {"DownloadFile",
       [](Client& client, const std::string& url) { client.DownloadFile(url, L"C:\\dl\\file", nullptr); }},
      {"PostForm",
       [](Client& client, const std::string& url) {
         client.PostForm(url, {{{FormPartType::Name, "a"}, {FormPartType::Contents, "b"}}}, nullptr);
       }},
      {"TestConnection", [](Client& client, const std::string& url) { client.TestConnection(url); }},
  };
  for (const auto& c : cases) {
    TestHttpServer server(c.identity.certificate, c.identity.key);
    server.Serve("/file", "content");
    SetSetting("/network/endpoints",
               R"({"files.test:443": "127.0.0.1:)" + std::to_string(server.Port()) + R"("})");
    auto settings = std::make_shared<TestSettings>();
    settings->verifyPeer = c.verifyPeer;
    for (const auto& operation : operations) {
      SCOPED_TRACE(std::string(c.name) + ", " + operation.name);
      ClientImpl client(settings);
      try {
        operation.run(client, "https://files.test/file");
        EXPECT_TRUE(c.passes);
      } catch (const connection_error& e) {
        EXPECT_FALSE(c.passes);
        EXPECT_EQ(std::string(e.what()).rfind("Unable to establish SSL connection. Curl error:", 0), 0u)
            << e.what();
      }
    }
  }
}

// What is asked over https is answered over https only: a redirect to plain http is not followed, one
// to another https place is, and the reply names where it came from.
TEST_F(TlsTest, AnHttpsRequestFollowsHttpsRedirectsOnly) {
  const auto good = pki_.Issue("good", root_, ServerAuth("/CN=files.test"));
  TestHttpServer secure(good.certificate, good.key);
  TestHttpServer clear;
  clear.Serve("/publishers", R"({"publishers": ["planted"]})");
  secure.Serve("/info", R"({"publishers": []})");
  secure.Redirect("/to-clear", 307, clear.Url("/publishers"));
  secure.Redirect("/to-secure", 307, "https://files.test:" + std::to_string(secure.Port()) + "/info");
  SetSetting("/network/endpoints", R"({"files.test:)" + std::to_string(secure.Port()) + R"(": "127.0.0.1:)" +
                                       std::to_string(secure.Port()) + R"("})");
  auto settings = std::make_shared<TestSettings>();
  const std::string base = "https://files.test:" + std::to_string(secure.Port());

  ClientImpl client(settings);
  EXPECT_THROW(client.Request({"POST", base + "/to-clear", {}, {}, "{}"}), rest_error);
  EXPECT_EQ(clear.Requests("/publishers"), 0) << "no request in clear";
  const Response response = ClientImpl(settings).Request({"POST", base + "/to-secure", {}, {}, "{}"});
  EXPECT_EQ(response.body, R"({"publishers": []})");
  EXPECT_EQ(response.url, base + "/info");

  // A request asked over plain http may still be redirected either way.
  clear.Redirect("/start", 302, clear.Url("/publishers"));
  EXPECT_EQ(ClientImpl(settings).Request({"GET", clear.Url("/start")}).url, clear.Url("/publishers"));
}

// A header-only request tells what ended it: a head cut inside a TLS record,
// after its status line or before it, names the connection; a 407 of the
// server names the proxy. Neither gives the name the URL ends with.
TEST_F(TlsTest, AHeadThatBreaksOffOrAsksForAProxyIsNoContentInfo) {
  const auto good = pki_.Issue("good", root_, ServerAuth("/CN=files.test"));
  TestHttpServer server(good.certificate, good.key);
  TestHttpServer::Reply cut;
  cut.headBytes = 17;  // "HTTP/1.1 200 OK\r\n"
  server.Serve("/x64/module/cut-after-status", cut);
  cut.headBytes = 0;
  server.Serve("/x64/module/cut-at-once", cut);
  server.Serve("/x64/module/proxy", TestHttpServer::Reply{407, ""});
  server.Serve("/x64/module/whole", TestHttpServer::Reply{200, "package"});
  const struct {
    const char* path;
    int code;
    const char* message;
  } cases[] = {
      {"/x64/module/cut-after-status", 56, "The connection broke off before the reply's head ended"},
      {"/x64/module/cut-at-once", 52, "Curl error:52 Server returned nothing (no headers, no data)"},
      {"/x64/module/proxy", 407, "HTTP Error 407 (Proxy Authentication Required)"},
  };
  for (const auto& c : cases) {
    try {
      const ContentInfo info =
          ClientImpl(std::make_shared<TestSettings>()).GetContentInfo(server.Url(c.path));
      ADD_FAILURE() << c.path << " gave the name \"" << info.name << "\"";
    } catch (const rest_error& e) {
      EXPECT_EQ(e.code, c.code) << c.path;
      EXPECT_STREQ(e.what(), c.message) << c.path;
      EXPECT_EQ(e.details, server.Url(c.path));
    }
  }
  const ContentInfo whole =
      ClientImpl(std::make_shared<TestSettings>()).GetContentInfo(server.Url("/x64/module/whole"));
  EXPECT_EQ(whole.name, "whole");
  EXPECT_EQ(whole.length, 7);
}

// A server that takes the connection and never starts the TLS handshake holds
// no operation longer than a stall (1 second here): neither those with an
// overall deadline (60 seconds) nor a download or a form, which have none.
TEST_F(TlsTest, AHandshakeThatNeverStartsEndsAfterAStall) {
  const winsim::testing::SilentListener silent;
  const std::string url = "https://127.0.0.1:" + std::to_string(silent.Port()) + "/package.msi";
  SetSetting("/network/stallSeconds", "1");
  const Form form = {{{FormPartType::Name, "note"}, {FormPartType::Contents, "hello"}}};
  const struct {
    const char* name;
    std::function<void(Client&)> call;
  } operations[] = {
      {"request",
       [&](Client& client) {
         client.Request({"POST", url, {}, {}, "{}"});
       }},
      {"content info", [&](Client& client) { client.GetContentInfo(url); }},
      {"download", [&](Client& client) { client.DownloadFile(url, L"C:\\dl\\out.bin", nullptr); }},
      {"form", [&](Client& client) { client.PostForm(url, form, nullptr); }},
  };
  for (const auto& operation : operations) {
    ClientImpl client(std::make_shared<TestSettings>());
    const auto start = std::chrono::steady_clock::now();
    try {
      operation.call(client);
      ADD_FAILURE() << operation.name << " succeeded";
    } catch (const connection_error& e) {
      EXPECT_EQ(e.code, 28) << operation.name << ": " << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << operation.name;
  }
}

TEST_F(TlsTest, ARefusedTunnelIsRetriedWithTheProxysCredentials) {
  const auto good = pki_.Issue("good", root_, ServerAuth("/CN=files.test"));
  TestHttpServer server(good.certificate, good.key);
  server.Serve("/file", "through the tunnel");
  winsim::testing::Tinyproxy proxy("alice", "s3cret");
  const auto clientWith = [&](const char* password) {
    auto settings = std::make_shared<TestSettings>();
    settings->proxies = {{proxy.Port(), "127.0.0.1"}};
    settings->credentials = {"alice", password};
    return ClientImpl(settings);
  };
  const Response response = clientWith("s3cret").Request({"GET", server.Url("/file")});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "through the tunnel");
  try {
    clientWith("wrong").Request({"GET", server.Url("/file")});
    ADD_FAILURE() << "a tunnel the proxy refuses gives no answer";
  } catch (const connection_error& e) {
    EXPECT_EQ(e.code, 56);
  }
  EXPECT_EQ(server.Requests("/file"), 1);
}

}  // namespace
}  // namespace http
