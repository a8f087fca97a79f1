#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/memory.h>
#include <winsim/registry.h>
#include <winsim/testing/machine_test.h>
#include <winsim/winhttp.h>

namespace {

constexpr wchar_t kInternetSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

class IeProxyConfigTest : public winsim::testing::MachineTest {
 protected:
  void SetText(const wchar_t* name, const std::wstring& text, const wchar_t* subKey = kInternetSettings) {
    Set(subKey, name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  void SetDword(const wchar_t* name, DWORD value) {
    Set(kInternetSettings, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  void SetConnectionFlags(BYTE flags) {
    // Version, change counter, flags, then the texts of the connection (left empty).
    std::vector<BYTE> blob = {0x46, 0, 0, 0, 0x05, 0, 0, 0, flags, 0, 0, 0, 0, 0, 0, 0};
    Set((std::wstring(kInternetSettings) + L"\\Connections").c_str(), L"DefaultConnectionSettings",
        REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));
  }

  struct Config {
    bool autoDetect = false;
    std::wstring autoConfigUrl, proxy, bypass;
    bool urlSet = false, proxySet = false, bypassSet = false;
  };
  Config Read() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG raw{};
    EXPECT_TRUE(WinHttpGetIEProxyConfigForCurrentUser(&raw)) << GetLastError();
    Config config;
    config.autoDetect = raw.fAutoDetect != FALSE;
    config.urlSet = raw.lpszAutoConfigUrl != nullptr;
    config.proxySet = raw.lpszProxy != nullptr;
    config.bypassSet = raw.lpszProxyBypass != nullptr;
    if (raw.lpszAutoConfigUrl) config.autoConfigUrl = raw.lpszAutoConfigUrl;
    if (raw.lpszProxy) config.proxy = raw.lpszProxy;
    if (raw.lpszProxyBypass) config.bypass = raw.lpszProxyBypass;
    GlobalFree(raw.lpszAutoConfigUrl);
    GlobalFree(raw.lpszProxy);
    GlobalFree(raw.lpszProxyBypass);
    return config;
  }

 private:
  void Set(const wchar_t* subKey, const wchar_t* name, DWORD type, const BYTE* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, data, size), ERROR_SUCCESS);
    RegCloseKey(key);
  }
};

TEST_F(IeProxyConfigTest, AUserWithoutSettingsHasNoProxyConfiguration) {
  const Config config = Read();
  EXPECT_FALSE(config.autoDetect);
  EXPECT_FALSE(config.urlSet);
  EXPECT_FALSE(config.proxySet);
  EXPECT_FALSE(config.bypassSet);
}

TEST_F(IeProxyConfigTest, ReadsEverySettingOfTheUser) {
  SetDword(L"ProxyEnable", 1);
  SetText(L"ProxyServer", L"http=h1:80;https=h2:443");
  SetText(L"ProxyOverride", L"*.corp.example;<local>");
  SetText(L"AutoConfigURL", L"http://pac.corp.example/proxy.pac");
  SetConnectionFlags(0x01 | 0x08);
  const Config config = Read();
  EXPECT_TRUE(config.autoDetect);
  EXPECT_EQ(config.autoConfigUrl, L"http://pac.corp.example/proxy.pac");
  EXPECT_EQ(config.proxy, L"http=h1:80;https=h2:443");
  EXPECT_EQ(config.bypass, L"*.corp.example;<local>");
}

TEST_F(IeProxyConfigTest, ADisabledProxyAndAClearedDetectionFlagAreNotReported) {
  SetDword(L"ProxyEnable", 0);
  SetText(L"ProxyServer", L"h1:80");
  SetText(L"ProxyOverride", L"<local>");
  SetConnectionFlags(0x01);
  const Config config = Read();
  EXPECT_FALSE(config.autoDetect);
  EXPECT_FALSE(config.proxySet);
  EXPECT_FALSE(config.bypassSet);
  EXPECT_FALSE(config.urlSet);
}

TEST_F(IeProxyConfigTest, ValuesOfTheWrongTypeAreIgnoredAndANullArgumentIsRefused) {
  SetText(L"ProxyEnable", L"1");
  SetText(L"ProxyServer", L"h1:80");
  SetDword(L"AutoConfigURL", 7);
  const Config config = Read();
  EXPECT_FALSE(config.proxySet);
  EXPECT_FALSE(config.urlSet);

  EXPECT_FALSE(WinHttpGetIEProxyConfigForCurrentUser(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
