#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <winsim/cred.h>
#include <winsim/errors.h>
#include <winsim/registry.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "proxyinfo/SystemProxyInfo.h"

namespace {

constexpr wchar_t kInternetSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

struct StoredCredential {
  std::wstring target;
  std::wstring user;
  std::string secret;  // blob bytes
  DWORD type = CRED_TYPE_GENERIC;
};

std::string Utf16(const std::wstring& text) {
  return winsim::ToUtf16Le(text);
}

class SystemProxyInfoTest : public winsim::testing::MachineTest {
 protected:
  void SetProxy(const std::wstring& text, DWORD enabled = 1) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enabled),
                   sizeof enabled);
    RegSetValueExW(key, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  static void Store(const StoredCredential& stored) {
    std::wstring target = stored.target;
    std::wstring user = stored.user;
    std::string secret = stored.secret;
    CREDENTIALW credential{};
    credential.Type = stored.type;
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.TargetName = target.data();
    credential.UserName = user.empty() ? nullptr : user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(secret.data());
    ASSERT_TRUE(CredWriteW(&credential, 0));
  }
};

TEST_F(SystemProxyInfoTest, ProxyTextsAndCredentialStores) {
  const struct {
    const char* name;
    std::wstring proxyText;
    std::vector<StoredCredential> store;
    std::wstring host, port, user, password;
  } cases[] = {
      {"host and port",
       L"proxy.test:8080",
       {{L"proxy.test", L"alice", Utf16(L"s\u00e9cret")}},
       L"proxy.test",
       L"8080",
       L"alice",
       L"s\u00e9cret"},
      {"https entry of a per-scheme text",
       L"http=a.test:80;https=b.test:3128",
       {{L"b.test", L"bob", Utf16(L"pw")}},
       L"b.test",
       L"3128",
       L"bob",
       L"pw"},
      {"http entry when no https one",
       L"ftp=f.test:21;http=a.test:80",
       {{L"a.test", L"ann", Utf16(L"pw")}},
       L"a.test",
       L"80",
       L"ann",
       L"pw"},
      {"the host's credential wins over host:port",
       L"proxy.test:8080",
       {{L"http://proxy.test:8080", L"second", Utf16(L"2")}, {L"proxy.test", L"first", Utf16(L"1")}},
       L"proxy.test",
       L"8080",
       L"first",
       L"1"},
      {"host:port after a scheme, first of the store's order",
       L"proxy.test:8080",
       {{L"proxy.test:8080", L"domain", Utf16(L"d"), CRED_TYPE_DOMAIN_PASSWORD},
        {L"xproxy.test:8080", L"other", Utf16(L"o")},
        {L"proxy.test:80800", L"other", Utf16(L"o")},
        {L"proxy.test:8080/path", L"other", Utf16(L"o")},
        {L"HTTP://Proxy.Test:8080", L"carol", Utf16(L"c")},
        {L"proxy.test:8080", L"dave", Utf16(L"d")}},
       L"proxy.test",
       L"8080",
       L"carol",
       L"c"},
      {"no credential",
       L"proxy.test:8080",
       {{L"other.test:8080", L"eve", Utf16(L"e")}},
       L"proxy.test",
       L"8080",
       L"",
       L""},
      {"no port: no lookup",
       L"proxy.test",
       {{L"proxy.test", L"eve", Utf16(L"e")}, {L"a:1", L"eve", Utf16(L"e")}},
       L"proxy.test",
       L"",
       L"",
       L""},
      {"secret of odd size",
       L"p.test:1",
       {{L"p.test", L"frank", Utf16(L"pw") + "x"}},
       L"p.test",
       L"1",
       L"frank",
       L""},
      {"secret with a null",
       L"p.test:1",
       {{L"p.test", L"gina", Utf16(std::wstring(L"a\0b", 3))}},
       L"p.test",
       L"1",
       L"gina",
       L""},
      {"empty secret and no user", L"p.test:1", {{L"p.test", L"", ""}}, L"p.test", L"1", L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    SetProxy(c.proxyText);
    for (const auto& stored : c.store) Store(stored);
    const SystemProxyInfo info;
    EXPECT_EQ(info.host, c.host);
    EXPECT_EQ(info.port, c.port);
    EXPECT_EQ(info.user, c.user);
    EXPECT_EQ(info.password, c.password);
  }
}

TEST_F(SystemProxyInfoTest, NoFixedProxyGivesAnEmptyRecord) {
  Store({L"proxy.test:8080", L"alice", Utf16(L"pw")});
  for (const DWORD enabled : {0u, 1u}) {
    SetProxy(enabled ? L"" : L"proxy.test:8080", enabled);
    const SystemProxyInfo info;
    EXPECT_EQ(info.host + info.port + info.user + info.password, L"");
  }
}

}  // namespace
