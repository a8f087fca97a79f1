#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/registry.h>
#include <winsim/testing/http_server.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "errors/ErrorText.h"
#include "proxy/InternetSettings.h"

namespace WinCommon {
namespace {

using namespace std::chrono_literals;
using winsim::testing::FreeLoopbackPort;
using winsim::testing::TestHttpServer;

constexpr wchar_t kInternetSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::string Pac(const std::string& body) {
  return "function FindProxyForURL(url, host) { " + body + " }";
}

class InternetSettingsTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Scripts that never end are stopped quickly.
    SetSetting("/winhttp/scriptTimeLimitMs", "300");
  }

  void SetText(const wchar_t* name, const std::wstring& text) {
    Set(kInternetSettings, name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  void EnableProxy(const std::wstring& server, const std::wstring& bypass = L"") {
    const DWORD on = 1;
    Set(kInternetSettings, L"ProxyEnable", REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
    SetText(L"ProxyServer", server);
    if (!bypass.empty()) SetText(L"ProxyOverride", bypass);
  }
  void EnableAutoDetection(const std::string& dhcpUrl) {
    const std::vector<BYTE> blob = {0x46, 0, 0, 0, 1, 0, 0, 0, 0x09, 0, 0, 0, 0, 0, 0, 0};
    Set((std::wstring(kInternetSettings) + L"\\Connections").c_str(), L"DefaultConnectionSettings",
        REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));
    if (!dhcpUrl.empty()) SetSetting("/network/dhcp/wpad", "\"" + dhcpUrl + "\"");
  }
  void SetScriptUrl(const std::string& url) { SetText(L"AutoConfigURL", winsim::FromUtf8(url)); }

  ProxyList Lookup(const std::wstring& url) {
    ProxyList list;
    InternetSettings settings;
    const auto started = std::chrono::steady_clock::now();
    settings.GetProxyListForURL(url, list);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << "no lookup hangs " << winsim::ToUtf8(url);
    return list;
  }

  TestHttpServer server_;

 private:
  void Set(const wchar_t* subKey, const wchar_t* name, DWORD type, const BYTE* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, data, size), ERROR_SUCCESS);
    RegCloseKey(key);
  }
};

TEST_F(InternetSettingsTest, AUserWithoutProxySettingsGetsNoProxies) {
  EXPECT_TRUE(Lookup(L"https://a.example/").empty());
}

TEST_F(InternetSettingsTest, AFixedListGivesTheEntriesOfTheUrlsScheme) {
  EnableProxy(L"http=h1:80;https=h2:443");
  EXPECT_EQ(Lookup(L"https://www.example.com/"), (ProxyList{{L"h2", 443}}));
  EXPECT_EQ(Lookup(L"http://www.example.com/"), (ProxyList{{L"h1", 80}}));
  EXPECT_EQ(Lookup(L"www.example.com/file"), (ProxyList{{L"h1", 80}}));
}

TEST_F(InternetSettingsTest, DetectionScriptAndFixedListAreAllAppendedInThatOrder) {
  // Scripts that end: a busy machine must not run them past the limit.
  SetSetting("/winhttp/scriptTimeLimitMs", "10000");
  server_.Serve("/wpad.dat", Pac("return 'PROXY detected:3128; DIRECT';"));
  server_.Serve("/proxy.pac", Pac(R"(
    if (dnsDomainIs(host, '.corp.example')) return 'DIRECT';
    if (url.substring(0, 6) == 'https:') return 'PROXY secure:8443; PROXY backup:8080';
    return 'PROXY web:8080';)"));
  EnableAutoDetection(server_.Url("/wpad.dat"));
  SetScriptUrl(server_.Url("/proxy.pac"));
  EnableProxy(L"http=h1:80;https=h2:443");

  EXPECT_EQ(Lookup(L"https://www.example.com/"),
            (ProxyList{{L"detected", 3128}, {L"secure", 8443}, {L"backup", 8080}, {L"h2", 443}}));
  EXPECT_EQ(Lookup(L"http://www.example.com/"),
            (ProxyList{{L"detected", 3128}, {L"web", 8080}, {L"h1", 80}}));
  EXPECT_EQ(Lookup(L"http://build.corp.example/"), (ProxyList{{L"detected", 3128}, {L"h1", 80}}));
}

TEST_F(InternetSettingsTest, FailingAutomaticSourcesAreSkippedWithoutHanging) {
  server_.Serve("/loops.pac", Pac("for (;;) {}"));
  server_.Serve("/throws.pac", Pac("throw new Error('broken');"));
  server_.Serve("/proxy.pac", Pac("return 'PROXY scripted:8080';"));
  server_.Serve("/denied.pac", TestHttpServer::Reply{401, "", {"WWW-Authenticate: Negotiate"}, false});
  EnableProxy(L"fixed:3128");
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/proxy.pac";
  const struct {
    std::string detection;  // empty: nothing to detect
    std::string script;
    ProxyList expected;
  } cases[] = {
      {"", server_.Url("/loops.pac"), {{L"fixed", 3128}}},
      {"", server_.Url("/throws.pac"), {{L"fixed", 3128}}},
      {"", unreachable, {{L"fixed", 3128}}},
      {"", server_.Url("/missing.pac"), {{L"fixed", 3128}}},
      {"", server_.Url("/denied.pac"), {{L"fixed", 3128}}},
      {"", "not a url", {{L"fixed", 3128}}},
      // Detection finds nothing (the name "wpad" is unknown), then the script answers.
      {"-", server_.Url("/proxy.pac"), {{L"scripted", 8080}, {L"fixed", 3128}}},
      // Detection times out and closes its session; the script's lookup opens a new one.
      {server_.Url("/loops.pac"), server_.Url("/proxy.pac"), {{L"scripted", 8080}, {L"fixed", 3128}}},
  };
  for (const auto& c : cases) {
    if (!c.detection.empty()) EnableAutoDetection(c.detection == "-" ? "" : c.detection);
    SetScriptUrl(c.script);
    EXPECT_EQ(Lookup(L"http://www.example.com/"), c.expected) << c.script;
  }
}

TEST_F(InternetSettingsTest, AScriptServerThatAsksForALogonIsAskedAgainWithTheUsersLogon) {
  server_.Serve("/denied.pac", TestHttpServer::Reply{401, "", {"WWW-Authenticate: Negotiate"}, false});
  ProxyList list;
  InternetSettings settings;
  try {
    settings.ResolveAutoProxyForURL(L"http://www.example.com/", false,
                                    winsim::FromUtf8(server_.Url("/denied.pac")), list);
    ADD_FAILURE() << "no exception";
  } catch (const WinException& e) {
    EXPECT_NE(GetExceptionMessage(e), "");
  }
  EXPECT_GE(server_.Requests("/denied.pac"), 2);
  EXPECT_TRUE(list.empty());
}

TEST_F(InternetSettingsTest, HostsInTheUsersExceptionsGetNoFixedProxy) {
  server_.Serve("/proxy.pac", Pac("return 'PROXY scripted:8080';"));
  EnableProxy(L"fixed:3128", L"<local>;*.corp.example");
  EXPECT_EQ(Lookup(L"http://www.example.com/"), (ProxyList{{L"fixed", 3128}}));
  EXPECT_TRUE(Lookup(L"http://intranet/").empty());
  EXPECT_TRUE(Lookup(L"https://build.corp.example/").empty());
  // The exceptions belong to the fixed list; a script decides for itself.
  SetScriptUrl(server_.Url("/proxy.pac"));
  EXPECT_EQ(Lookup(L"http://intranet/"), (ProxyList{{L"scripted", 8080}}));
}

TEST_F(InternetSettingsTest, AnUnreadableConfigurationThrowsAndKeepsTheList) {
  // The Internet Settings key exists but cannot be opened.
  EnableProxy(L"fixed:3128");
  SetSetting("/failures/registry",
             R"({"denyOpen": ["HKU\\)" + winsim::ToUtf8(machine().UserSid()) +
                 R"(\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"]})");
  ProxyList list{{L"kept", 1}};
  InternetSettings settings;
  EXPECT_THROW(settings.GetProxyListForURL(L"http://a.example/", list), WinException);
  EXPECT_EQ(list, (ProxyList{{L"kept", 1}}));
}

}  // namespace
}  // namespace WinCommon
