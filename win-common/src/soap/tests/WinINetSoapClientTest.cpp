/*
 * Runs the SOAP client against a local TLS server that the machine settings present as
 * service.test:443. The fixture issues a certificate for that name and makes its root trusted,
 * then each test serves a reply and calls through a fresh client, so no connection or error
 * carries over between cases. The tests check the HRESULT together with the client error, because
 * several failures share E_FAIL and differ only in the latter. The last test needs no server
 * reply, as it looks only at how the constructor splits URLs.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <sstream>
#include <string>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/registry.h>
#include <winsim/testing/hostile_documents.h>
#include <winsim/testing/http_server.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/memory_peak.h>
#include <winsim/testing/pki.h>
#include <winsim/testing/tinyproxy.h>
#include <winsim/trust.h>

#include "soap/WinINetSoapClient.h"

namespace WinCommon {
namespace {

using winsim::testing::TestHttpServer;

constexpr char kNs[] = "http://service.test/";
constexpr wchar_t kAction[] = L"SOAPAction: \"http://service.test/Lookup\"\r\n";

std::string Envelope(const std::string& body) {
  return R"(<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>)" +
         body + "</soap:Body></soap:Envelope>";
}

// Parses and prints again without indentation or declaration, so two documents compare equal when
// they differ only in layout. Prefixes and attribute order still count.
std::string Canonical(const std::string& xml) {
  pugi::xml_document document;
  EXPECT_TRUE(document.load_string(xml.c_str()));
  std::ostringstream out;
  document.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

class SoapTransportTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    const auto root = pki_.Root("root", "/CN=Service Root");
    const auto site = pki_.Issue("site", root,
                                 winsim::testing::CertificateRequest("/CN=service.test")
                                     .Usage("serverAuth")
                                     .AltName("DNS:service.test"));
    winsim::trust::AddRoots(*winsim::hostfile::Read(root.certificate));
    server_ = std::make_unique<TestHttpServer>(site.certificate, site.key);
    SetSetting("/network/isolated", "true");
    // The server chooses its own port, so the mapping can only be written once it is running.
    SetSetting("/network/endpoints",
               R"({"service.test:443": "127.0.0.1:)" + std::to_string(server_->Port()) + R"("})");
    // Long enough for a TLS exchange on a busy machine; the silent reply waits it out once.
    SetSetting("/wininet/timeoutsMs", "3000");
  }

  struct Outcome {
    HRESULT result;
    SoapClientError error;
    std::string value;
  };
  Outcome Call() {
    // The space in the path is deliberate: the server must see it as %20, which is why replies are
    // registered under the escaped path.
    WinINetSoapClient client(L"https://service.test/ip service.asmx?v=1");
    std::string value;
    const HRESULT result = client.Invoke(
        kAction, kNs, "Lookup", [](pugi::xml_node& call) { call.append_child("ip"); },
        [&value](const pugi::xml_node& response) {
          const auto found = response.child("LookupResult");
          value = found.text().get();
          // Returning false when the element is absent makes Invoke report a parse error, even if
          // the response element itself was found.
          return static_cast<bool>(found);
        });
    return {result, client.GetClientError(), value};
  }

  winsim::testing::TestPki pki_;
  std::unique_ptr<TestHttpServer> server_;
};

TEST_F(SoapTransportTest, EachReplyKindGivesItsResultAndClientError) {
  const auto reply = [](int status, std::string body, bool hang = false) {
    TestHttpServer::Reply r;
    r.status = status;
    r.body = std::move(body);
    r.hang = hang;
    return r;
  };
  const std::string fault = Envelope(
      "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>no such "
      "address</faultstring></soap:Fault>");
  // Redirects and silence leave the client error at SOAPCLIENT_SUCCESS, so only the HRESULT shows
  // that they failed. A 404 has no handling of its own: its page is parsed as an answer and fails
  // there. For the redirect, 302 is 0x12E in the low bits of the result.
  const struct {
    const char* name;
    TestHttpServer::Reply reply;
    HRESULT result;
    SoapClientError error;
    std::string value;
  } cases[] = {
      {"result",
       reply(
           200,
           Envelope(
               R"(<LookupResponse xmlns="http://service.test/"><LookupResult>&lt;geoIP/&gt;</LookupResult></LookupResponse>)")),
       S_OK, SOAPCLIENT_SUCCESS, "<geoIP/>"},
      {"answer of another namespace",
       reply(
           200,
           Envelope(R"(<LookupResponse xmlns="urn:other"><LookupResult>x</LookupResult></LookupResponse>)")),
       E_FAIL, SOAPCLIENT_PARSE_ERROR, ""},
      {"fault", reply(500, fault), E_FAIL, SOAPCLIENT_SOAPFAULT, ""},
      {"error page", reply(500, "<html>busy</html>"), E_FAIL, SOAPCLIENT_PARSEFAULT_ERROR, ""},
      {"redirect", reply(302, ""), static_cast<HRESULT>(0x8019012E), SOAPCLIENT_SUCCESS, ""},
      {"not found", reply(404, "<html>gone</html>"), E_FAIL, SOAPCLIENT_PARSE_ERROR, ""},
      {"not XML", reply(200, "plain"), E_FAIL, SOAPCLIENT_PARSE_ERROR, ""},
      {"silence", reply(200, "", true), E_FAIL, SOAPCLIENT_SUCCESS, ""},
  };
  // Counts on across the cases, so each call must add exactly one request; a resend for any of
  // these replies would break the sequence.
  int requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->Serve("/ip%20service.asmx", c.reply);
    const Outcome outcome = Call();
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.value, c.value);
    EXPECT_EQ(server_->Requests("/ip%20service.asmx"), ++requests);
  }

  // The first request stands for all, since every case sends the same call.
  const auto request = server_->Received().front();
  EXPECT_EQ(request.method, "POST");
  // The target keeps the query, while the request count above is looked up by path alone.
  EXPECT_EQ(request.target, "/ip%20service.asmx?v=1");
  // Stands for HTTP/1.0, the version the client asks for when it opens the request.
  EXPECT_EQ(request.version, 10);
  EXPECT_EQ(request.Header("Host"), "service.test");
  EXPECT_EQ(request.Header("User-Agent"), "VCSoapClient");
  EXPECT_EQ(request.Header("Accept"), "text/*");
  EXPECT_EQ(request.Header("SOAPAction"), "\"http://service.test/Lookup\"");
  EXPECT_EQ(request.Header("Content-Type"), "text/xml; charset=utf-8");
  EXPECT_EQ(Canonical(request.body),
            Canonical(*winsim::hostfile::Read(std::string(SOAP_FIXTURES) + "/request.xml")));
}

TEST_F(SoapTransportTest, AHugeAnswerIsNoAnswerAndAnEndlessOneEndsByTheCallsDeadline) {
  // With a trickle of 200 ms, 1000 bytes would take about 200 seconds. Each byte arrives well
  // within the 3000 ms time-out, so only the overall deadline of one second can end that call.
  const auto answer = [](std::uint64_t bytes, unsigned trickleMilliseconds) {
    TestHttpServer::Reply reply;
    reply.generatedBytes = bytes;
    reply.trickleMilliseconds = trickleMilliseconds;
    return reply;
  };
  // The answer's cap is 1 MiB: reading stops there and the rest is never
  // taken. A call costs the process at most 8 MiB, the first one 16 MiB, as
  // it sets up TLS and reads the machine's roots.
  const struct {
    const char* name;
    TestHttpServer::Reply reply;
    const char* deadlineSeconds;
    SoapClientError error;
    std::uint64_t maxMemory;
  } cases[] = {
      {"a byte every 200 ms", answer(1000, 200), "1", SOAPCLIENT_SUCCESS, 16u << 20},
      {"60 MB", answer(60'000'000, 0), "120", SOAPCLIENT_PARSE_ERROR, 8u << 20},
      {"endless", winsim::testing::EndlessReply(winsim::testing::EndlessBody::Fast), "120",
       SOAPCLIENT_PARSE_ERROR, 8u << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetSetting("/network/deadlineSeconds", c.deadlineSeconds);
    server_->Serve("/ip%20service.asmx", c.reply);
    // Created just before the call, so that growth is measured from here and not from the
    // preparation of the reply.
    const winsim::testing::MemoryPeak peak;
    const Outcome outcome = Call();
    EXPECT_EQ(outcome.result, E_FAIL);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_LT(peak.GrowthBytes(), c.maxMemory);
  }
}

TEST_F(SoapTransportTest, AProxyAskingForCredentialsGetsTheRequestTwiceThenItsAnswerIsParsed) {
  winsim::testing::Tinyproxy proxy("user", "pw");
  const std::wstring proxyText = L"127.0.0.1:" + std::to_wstring(proxy.Port());
  HKEY key = nullptr;
  // The client opens its session with the preconfigured access type, so it takes the proxy from
  // these per-user settings. They must be written before Call creates the client.
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                      0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  const DWORD enable = 1;
  RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), sizeof enable);
  RegSetValueExW(key, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(proxyText.c_str()),
                 static_cast<DWORD>((proxyText.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);

  const Outcome outcome = Call();
  EXPECT_EQ(outcome.result, E_FAIL);
  // The second 407 is not retried; its body is read as an ordinary answer and fails to parse as
  // SOAP.
  EXPECT_EQ(outcome.error, SOAPCLIENT_PARSE_ERROR);
  EXPECT_EQ(proxy.Requests(), 2);
  // Neither attempt got past the proxy.
  EXPECT_TRUE(server_->Received().empty());
}

TEST_F(SoapTransportTest, UrlsAreEscapedAndCrackedWithHttpDefaults) {
  // The long URL has 20 characters before its 2070 letters, so 2090 in all, which exceeds the
  // limit of 2083. The last one passes the escaping but cannot be cracked. Both leave the defaults
  // in place. The accented letter is two bytes in UTF-8, hence two escapes.
  const struct {
    std::wstring url;
    std::wstring host;
    WORD port;
    bool secure;
    std::wstring object;
  } cases[] = {
      {L"http://service.test/a b?c=d e", L"service.test", 80, false, L"/a%20b?c=d%20e"},
      {L"https://service.test:8443/x", L"service.test", 8443, true, L"/x"},
      {L"https://service.test/x\u00e9", L"service.test", 443, true, L"/x%C3%A9"},
      {L"http://service.test/" + std::wstring(2070, L'a'), L"", 80, false, L""},
      {L"not a url", L"", 80, false, L""},
  };
  for (const auto& c : cases) {
    // Constructing the client sends nothing, so hosts and ports without a server behind them can
    // be used here.
    const WinINetSoapClient client(c.url);
    EXPECT_EQ(client.GetHost(), c.host);
    EXPECT_EQ(client.GetPort(), c.port);
    EXPECT_EQ(client.IsSecure(), c.secure);
    EXPECT_EQ(client.GetObjectPath(), c.object);
  }
}

}  // namespace
}  // namespace WinCommon
