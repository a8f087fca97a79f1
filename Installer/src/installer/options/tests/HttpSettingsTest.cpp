#include <gtest/gtest.h>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/registry.h>
#include <winsim/testing/http_server.h>
#include <winsim/testing/pki.h>
#include <winsim/testing/tinyproxy.h>
#include <winsim/text.h>
#include <winsim/trust.h>

#include <fstream>

#include "InstallerRun.h"
#include "http/ClientImpl.h"
#include "http/Errors.h"
#include "options/OptionsImpl.h"
#include "settings/InstallerSettingsImpl.h"

namespace TrelisInstaller::Options {
namespace {

using winsim::testing::TestHttpServer;

constexpr wchar_t kInternetSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

class HttpSettingsTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    commandLine_ = std::make_unique<CommandLine>(L"Quorvel20.exe");
    settings_ =
        std::make_unique<InstallerSettingsImpl>(*commandLine_, installer_test::SignedConfiguration().dump());
    options_ = std::make_unique<OptionsImpl>(*commandLine_, *settings_);
  }
  void TearDown() override {
    options_->Cleanup();
    MachineTest::TearDown();
  }

  static void Set(HKEY root, const wchar_t* subKey, const wchar_t* name, DWORD type, const void* data,
                  DWORD size, REGSAM view = 0) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, subKey, 0, nullptr, 0, KEY_WRITE | view, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
  }
  static void SetVerifyPeer(DWORD value) {
    Set(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20\\settings", L"Verify Peer", REG_DWORD, &value,
        sizeof value, KEY_WOW64_64KEY);
  }
  // The user's fixed proxy in the Windows settings.
  static void UseProxy(const std::wstring& server) {
    const DWORD on = 1;
    Set(HKEY_CURRENT_USER, kInternetSettings, L"ProxyEnable", REG_DWORD, &on, sizeof on);
    Set(HKEY_CURRENT_USER, kInternetSettings, L"ProxyServer", REG_SZ, server.c_str(),
        static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
  }
  void SetProxyRecord(bool useProxy, bool requiresAuthentication) {
    auto record = std::make_shared<ProxyInfo>();
    record->user = "anna";
    record->pass = "s3cret";
    record->useProxy = useProxy;
    record->requiresAuthentication = requiresAuthentication;
    options_->SetProxyInfo(record);
  }

  std::unique_ptr<CommandLine> commandLine_;
  std::unique_ptr<InstallerSettingsImpl> settings_;
  std::unique_ptr<OptionsImpl> options_;
};

TEST_F(HttpSettingsTest, PeersAreVerifiedAgainstTheMachinesRootsUnlessTheUserOptedOut) {
  const auto settings = options_->CreateHttpSettings();
  EXPECT_EQ(settings->UserAgent(), "Quorvel 20 Installer 20.0.10.3187");
  const std::string roots = settings->CaInfo();
  EXPECT_TRUE(settings->VerifyPeer()) << "no \"Verify Peer\" value";
  EXPECT_EQ(winsim::files::ResolveHostPath(winsim::FromUtf8(roots)), winsim::trust::RootBundlePath());

  SetVerifyPeer(1);
  EXPECT_TRUE(settings->VerifyPeer());
  EXPECT_EQ(settings->CaInfo(), roots);
  SetVerifyPeer(0);
  EXPECT_FALSE(settings->VerifyPeer()) << "read at every call";
  EXPECT_EQ(settings->CaInfo(), "");
}

TEST_F(HttpSettingsTest, CredentialsOnlyWhileTheRecordUsesAProxyThatAsksForThem) {
  const auto settings = options_->CreateHttpSettings();
  struct Case {
    bool useProxy, requiresAuthentication, given;
  };
  for (const Case& c : {Case{false, false, false}, Case{true, false, false}, Case{false, true, false},
                        Case{true, true, true}}) {
    SetProxyRecord(c.useProxy, c.requiresAuthentication);
    const auto credentials = settings->GetProxyCredentials({8080, "proxy.test"});
    EXPECT_EQ(credentials.user, c.given ? "anna" : "") << c.useProxy << c.requiresAuthentication;
    EXPECT_EQ(credentials.password, c.given ? "s3cret" : "") << c.useProxy << c.requiresAuthentication;
  }
}

TEST_F(HttpSettingsTest, ProxiesAreFoundPerSchemeAndHostAndKeptOnceFound) {
  const auto settings = options_->CreateHttpSettings();
  EXPECT_TRUE(settings->GetProxies("http://first.test/a").empty()) << "no proxy set up";

  UseProxy(L"p1:8080");
  EXPECT_EQ(settings->GetProxies("http://first.test/a"), (std::vector<http::ProxyEntry>{{8080, "p1"}}))
      << "an empty answer is asked again";
  UseProxy(L"p2");
  EXPECT_EQ(settings->GetProxies("HTTP://First.test/other?q"), (std::vector<http::ProxyEntry>{{8080, "p1"}}))
      << "kept for that scheme and host";
  EXPECT_EQ(options_->CreateHttpSettings()->GetProxies("http://second.test/"),
            (std::vector<http::ProxyEntry>{{-1, "p2"}}))
      << "another host asks again; no port gives -1";
}

TEST_F(HttpSettingsTest, TheUsersOwnProxyAloneWhileUsedWithAValidAddressAndPort) {
  UseProxy(L"system:3128");
  const std::vector<http::ProxyEntry> system{{3128, "system"}};
  const struct {
    bool useProxy;
    const char* ip;
    const char* port;
    std::vector<http::ProxyEntry> proxies;
  } cases[] = {
      {true, "10.1.20.3", "8080", {{8080, "10.1.20.3"}}},
      {true, "010.001.020.003", "080", {{80, "10.1.20.3"}}},
      {false, "10.1.20.3", "8080", system},
      {true, "", "8080", system},
      {true, "proxy.test", "8080", system},
      {true, "10.1.20.3", "", system},
      {true, "10.1.20.3", "+80", system},
  };
  const auto settings = options_->CreateHttpSettings();
  for (const auto& c : cases) {
    auto record = std::make_shared<ProxyInfo>();
    record->useProxy = c.useProxy;
    record->ip = c.ip;
    record->port = c.port;
    options_->SetProxyInfo(record);
    EXPECT_EQ(settings->GetProxies("http://any.test/"), c.proxies)
        << c.useProxy << " " << c.ip << ":" << c.port;
  }
}

TEST_F(HttpSettingsTest, ARequestTriesOnlyTheFirstFewOfAHugeProxyList) {
  std::wstring list;
  for (int i = 0; i < 20000; ++i)
    list += L"p" + std::to_wstring(i) + L":" + std::to_wstring(1000 + i % 9000) + L";";
  UseProxy(list);
  const auto proxies = options_->CreateHttpSettings()->GetProxies("http://many.test/");
  ASSERT_EQ(proxies.size(), 8u);
  EXPECT_EQ(proxies.front(), (http::ProxyEntry{1000, "p0"}));
  EXPECT_EQ(proxies.back(), (http::ProxyEntry{1007, "p7"}));
}

TEST_F(HttpSettingsTest, AClientThroughTheUsersProxyAuthenticatesOnlyWhenTheRecordSaysSo) {
  TestHttpServer server;
  server.Serve("/page", "through the proxy");
  winsim::testing::Tinyproxy proxy("anna", "s3cret");
  UseProxy(L"127.0.0.1:" + std::to_wstring(proxy.Port()));

  SetProxyRecord(true, false);
  http::ClientImpl withoutCredentials(options_->CreateHttpSettings());
  EXPECT_NE(withoutCredentials.Request({.url = server.Url("/page")}).status, 200);
  EXPECT_EQ(server.Requests("/page"), 0) << "the proxy let nothing through";

  SetProxyRecord(true, true);
  http::ClientImpl client(options_->CreateHttpSettings());
  const http::Response response = client.Request({.url = server.Url("/page")});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "through the proxy");
  EXPECT_EQ(server.Received().back().Header("User-Agent"), "Quorvel 20 Installer 20.0.10.3187");
}

TEST_F(HttpSettingsTest, AServerOfAnUntrustedRootFailsUnlessTheUserOptedOut) {
  winsim::testing::TestPki pki;
  const auto root = pki.Root("root", "/CN=Untrusted Test Root");
  const auto leaf = pki.Issue(
      "server", root,
      winsim::testing::CertificateRequest("/CN=127.0.0.1").Usage("serverAuth").AltName("IP:127.0.0.1"));
  TestHttpServer server(leaf.certificate, leaf.key);
  server.Serve("/page", "secret page");

  http::ClientImpl verifying(options_->CreateHttpSettings());
  EXPECT_THROW(verifying.Request({.url = server.Url("/page")}), http::connection_error);

  std::ifstream pem(root.certificate);
  winsim::trust::AddRoots(std::string(std::istreambuf_iterator<char>(pem), {}));
  EXPECT_EQ(http::ClientImpl(options_->CreateHttpSettings()).Request({.url = server.Url("/page")}).status,
            200)
      << "trusted once the machine trusts its root";

  SetVerifyPeer(0);
  winsim::trust::RemoveRoot(winsim::trust::ListRoots().front().fingerprint);
  EXPECT_EQ(http::ClientImpl(options_->CreateHttpSettings()).Request({.url = server.Url("/page")}).status,
            200);
}

}  // namespace
}  // namespace TrelisInstaller::Options
