/*
 * Sends GET requests through libcurl to local test servers to see that a CurlBinding applies the
 * machine's settings, and checks the numeric limits directly. Get makes a new handle and binding
 * for each request, so settings written before the call are the ones in force. Request counts kept
 * by the servers show that refused transfers never arrived.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <winsim/host_file.h>
#include <winsim/network.h>
#include <winsim/testing/http_server.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/pki.h>
#include <winsim/trust.h>

namespace winsim::network {
namespace {

using testing::TestHttpServer;

class NetworkTest : public testing::MachineTest {
 protected:
  // The result of a GET of `url` on a handle bound to the machine's network.
  CURLcode Get(const std::string& url) {
    CURL* curl = curl_easy_init();
    // Destroyed at the end of the scope, after curl_easy_cleanup, so the connect-to list lives as
    // long as the handle that points to it.
    const CurlBinding binding(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Reporting the full size drops the body without a write error. The plus sign turns the lambda
    // into a plain function pointer, which a variadic call needs.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION,
        +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return result;
  }

  TestHttpServer server_;
};

TEST_F(NetworkTest, NamesReachTheirMappedAddressAndIsolationRefusesOthers) {
  server_.Serve("/x", "ok");
  const std::string port = std::to_string(server_.Port());
  // The capitals differ from the URLs below on purpose: names match without regard to case.
  SetSetting("/network/hosts", R"({"Files.Test": "127.0.0.1"})");
  // Only port 443 of this name is mapped, which is why the same name with port 444 is refused
  // under isolation.
  SetSetting("/network/endpoints", R"({"update.test:443": "127.0.0.1:)" + port + R"("})");
  const struct {
    const char* isolated;
    std::string url;
    CURLcode result;
  } cases[] = {
      {"false", "http://files.test:" + port + "/x", CURLE_OK},
      {"false", "http://update.test:443/x", CURLE_OK},
      {"true", "http://127.0.0.1:" + port + "/x", CURLE_OK},
      {"true", "http://localhost:" + port + "/x", CURLE_OK},
      {"true", "http://files.test:" + port + "/x", CURLE_OK},
      {"true", "http://update.test:443/x", CURLE_OK},
      {"true", "http://update.test:444/x", CURLE_COULDNT_RESOLVE_HOST},
      {"true", "http://unmapped.test:" + port + "/x", CURLE_COULDNT_RESOLVE_HOST},
  };
  int reached = 0;
  for (const auto& c : cases) {
    SetSetting("/network/isolated", c.isolated);
    EXPECT_EQ(Get(c.url), c.result) << c.url << " isolated " << c.isolated;
    if (c.result == CURLE_OK) ++reached;
  }
  // Six of the eight cases succeed; the two refused ones must leave no request behind.
  EXPECT_EQ(server_.Requests("/x"), reached);
  // The last request to arrive is the one for update.test, and it still carries the name and port
  // of the URL, not the address connected to.
  EXPECT_EQ(server_.Received().back().Header("Host"), "update.test:443");
}

TEST_F(NetworkTest, TlsPeersAreCheckedAgainstTheMachinesRootsOnly) {
  testing::TestPki pki;
  const auto root = pki.Root("root", "/CN=Network Test Root");
  // The certificate names update.test alone, which matters for the request by address below.
  const auto site = pki.Issue(
      "site", root,
      testing::CertificateRequest("/CN=update.test").Usage("serverAuth").AltName("DNS:update.test"));
  TestHttpServer tls(site.certificate, site.key);
  tls.Serve("/x", "ok");
  const std::string port = std::to_string(tls.Port());
  SetSetting("/network/endpoints", R"({"update.test:443": "127.0.0.1:)" + port + R"("})");
  // The host's OpenSSL default locations never stand in for the machine's roots.
  setenv("SSL_CERT_FILE", root.certificate.c_str(), 1);
  // Without a port in the URL the https default, 443, selects the endpoint entry.
  const CURLcode untrusted = Get("https://update.test/x");
  // Cleared before the check so that the variable does not reach later requests.
  unsetenv("SSL_CERT_FILE");
  EXPECT_NE(untrusted, CURLE_OK);

  trust::AddRoots(*hostfile::Read(root.certificate));
  EXPECT_EQ(Get("https://update.test/x"), CURLE_OK);
  // The root is trusted by now, but the certificate does not cover 127.0.0.1.
  EXPECT_EQ(Get("https://127.0.0.1:" + port + "/x"), CURLE_PEER_FAILED_VERIFICATION);
  // The two failed handshakes end before any HTTP request is sent.
  EXPECT_EQ(tls.Requests("/x"), 1);
}

TEST_F(NetworkTest, TheHostsProxyVariablesNeverApply) {
  server_.Serve("/x", "ok");
  // A transfer that obeyed either variable would go to this port and miss the server.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort());
  setenv("http_proxy", closed.c_str(), 1);
  setenv("ALL_PROXY", closed.c_str(), 1);
  const CURLcode result = Get(server_.Url("/x"));
  unsetenv("http_proxy");
  unsetenv("ALL_PROXY");
  EXPECT_EQ(result, CURLE_OK);
}

TEST_F(NetworkTest, StallTimeAndDeadlineComeFromTheMachine) {
  // With nothing set, each fallback comes back unchanged.
  EXPECT_EQ(StallSeconds(60), 60);
  EXPECT_EQ(DeadlineSeconds(60), 60);
  EXPECT_EQ(DownloadSeconds(7200), 7200);
  EXPECT_EQ(DownloadBytes(std::int64_t{1} << 31), std::int64_t{1} << 31);
  SetSetting("/network/stallSeconds", "2");
  SetSetting("/network/deadlineSeconds", "3");
  SetSetting("/network/downloadSeconds", "4");
  // More than 32 bits can hold, so a narrowing on the way would show.
  SetSetting("/network/downloadBytes", "5000000000");
  EXPECT_EQ(StallSeconds(60), 2);
  EXPECT_EQ(DeadlineSeconds(60), 3);
  EXPECT_EQ(DownloadSeconds(7200), 4);
  EXPECT_EQ(DownloadBytes(1), 5000000000);
  // Valid JSON but a string, not a number; with the zero and the negative number below it must
  // give the fallback.
  SetSetting("/network/stallSeconds", "\"soon\"");
  SetSetting("/network/deadlineSeconds", "0");
  SetSetting("/network/downloadBytes", "-1");
  EXPECT_EQ(StallSeconds(60), 60);
  EXPECT_EQ(DeadlineSeconds(60), 60);
  EXPECT_EQ(DownloadBytes(1), 1);
}

}  // namespace
}  // namespace winsim::network
