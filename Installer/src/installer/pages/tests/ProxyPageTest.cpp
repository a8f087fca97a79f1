// The proxy page on its shipped page in the main frame: every change is
// validated at once into marks, NEXT, the test button and the run's proxy
// record; the record is shown and saved as UTF-8; the system proxy fills the
// page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <winsim/cred.h>
#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/html.h>
#include <winsim/registry.h>
#include <winsim/text.h>
#include <winsim/ui_automation.h>

#include <future>

#include <nlohmann/json.hpp>

#include "PageFlow.h"
#include "commandline/CommandLine.h"
#include "options/OptionsImpl.h"
#include "pages/ProxyView.h"

namespace TrelisInstaller {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kProxyPage[] = "proxy.htm";

class ProxyPageTest : public testing::PageFlowTest {
 protected:
  void SetUp() override {
    PageFlowTest::SetUp();
    StartFlow({{kProxyPage, L"proxy-settings", &testing::MakeTestedPage<ProxyView, IPageSwitch>}});
  }
  void Open() {
    Show("custom-setup.htm");
    Show(kProxyPage);
  }

  bool Has(const char* selector, UINT bits) const { return Select(kProxyPage, selector).has_state(bits); }
  void Check(const char* selector, bool on) {
    if (Has(selector, html::STATE_CHECKED) != on) winsim::ui::Click(Window(), selector);
  }
  void Type(const char* selector, const std::wstring& text) {
    winsim::ui::SetValue(Window(), selector, text);
  }
  bool Present(const char* selector, const char* attribute) const {
    BOOL present = FALSE;
    std::wstring value;
    html::GetAttributeByName(Select(kProxyPage, selector)[0], attribute, &value, &present);
    return present && value.empty();
  }
  // One letter per container of "#div-ip", "#div-port", "#div-user",
  // "#div-pass": v valid, x invalid, - unmarked.
  std::string Marks() const {
    std::string marks;
    for (const char* container : {"#div-ip", "#div-port", "#div-user", "#div-pass"})
      marks += Present(container, "valid") ? 'v' : Present(container, "notvalid") ? 'x' : '-';
    return marks;
  }
  static std::shared_ptr<const Options::ProxyInfo> Record() {
    return Options::OptionsImpl::Instance().GetProxyInfo();
  }
  static void SetRecord(const Options::ProxyInfo& record) {
    Options::OptionsImpl::Instance().SetProxyInfo(std::make_shared<Options::ProxyInfo>(record));
  }
};

struct Row {
  const char* name;
  bool use, auth;
  const wchar_t *ip, *port, *user, *pass;
  const char* marks;
  bool next, test;
  // The record's texts; its flags are use and use with auth.
  const char *recordIp, *recordPort, *recordUser, *recordPass;
};

// Each row starts from the valid entries of the first row.
const Row kRows[] = {
    {"AllValid", true, true, L"010.001.020.003", L"8080", L"anna", L"pw", "vvvv", true, true, "10.1.20.3",
     "8080", "anna", "pw"},
    {"NoAuthentication", true, false, L"010.001.020.003", L"8080", L"anna", L"pw", "vv--", true, true,
     "10.1.20.3", "8080", "", ""},
    {"NoProxy", false, true, L"010.001.020.003", L"8080", L"anna", L"pw", "----", true, false, "", "", "",
     ""},
    {"BlanksInTheAddress", true, true, L" 192.168.001.010 ", L"8080", L"anna", L"pw", "vvvv", true, true,
     "192.168.1.10", "8080", "anna", "pw"},
    {"TrailingDot", true, true, L"1.2.3.4.", L"8080", L"anna", L"pw", "vvvv", true, true, "1.2.3.4", "8080",
     "anna", "pw"},
    {"AddressOutOfRange", true, true, L"256.1.1.1", L"8080", L"anna", L"pw", "xvvv", false, false,
     "10.1.20.3", "8080", "anna", "pw"},
    {"ThreeNumbers", true, true, L"1.2.3", L"8080", L"anna", L"pw", "xvvv", false, false, "10.1.20.3", "8080",
     "anna", "pw"},
    {"HostName", true, true, L"proxy.test", L"8080", L"anna", L"pw", "xvvv", false, false, "10.1.20.3",
     "8080", "anna", "pw"},
    {"NoAddress", true, true, L"", L"8080", L"anna", L"pw", "xvvv", false, false, "10.1.20.3", "8080", "anna",
     "pw"},
    {"NonAsciiAddress", true, true, L"１.2.3.4", L"8080", L"anna", L"pw", "xvvv", false, false, "10.1.20.3",
     "8080", "anna", "pw"},
    {"PortZero", true, true, L"010.001.020.003", L"0", L"anna", L"pw", "vvvv", true, true, "10.1.20.3", "0",
     "anna", "pw"},
    {"PortDoubleZero", true, true, L"010.001.020.003", L"00", L"anna", L"pw", "vxvv", false, false,
     "10.1.20.3", "8080", "anna", "pw"},
    {"HighestPort", true, true, L"010.001.020.003", L"65535", L"anna", L"pw", "vvvv", true, true, "10.1.20.3",
     "65535", "anna", "pw"},
    {"PortTooHigh", true, true, L"010.001.020.003", L"65536", L"anna", L"pw", "vxvv", false, false,
     "10.1.20.3", "8080", "anna", "pw"},
    {"HugePort", true, true, L"010.001.020.003", L"99999999999999999999", L"anna", L"pw", "vxvv", false,
     false, "10.1.20.3", "8080", "anna", "pw"},
    {"SignedPort", true, true, L"010.001.020.003", L"+80", L"anna", L"pw", "vxvv", false, false, "10.1.20.3",
     "8080", "anna", "pw"},
    {"PortWithLetters", true, true, L"010.001.020.003", L"80abc", L"anna", L"pw", "vxvv", false, false,
     "10.1.20.3", "8080", "anna", "pw"},
    {"NoUser", true, true, L"010.001.020.003", L"8080", L"", L"pw", "vvxv", false, false, "10.1.20.3", "8080",
     "anna", "pw"},
    {"NoPassword", true, true, L"010.001.020.003", L"8080", L"anna", L"", "vvvx", false, false, "10.1.20.3",
     "8080", "anna", "pw"},
    {"NonAsciiCredentials", true, true, L"010.001.020.003", L"8080", L"Jürgen", L"пароль ü", "vvvv", true,
     true, "10.1.20.3", "8080", "J\xC3\xBCrgen", "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C \xC3\xBC"},
};

TEST_F(ProxyPageTest, EveryChangeIsValidatedIntoMarksButtonsAndTheRecord) {
  Open();
  EXPECT_FALSE(Visible(kProxyPage, "#next")) << "reached from the custom setup: left with BACK";
  EXPECT_EQ(Marks(), "----") << "no proxy in a fresh run";
  EXPECT_TRUE(Has("#test-proxy-settings", html::STATE_DISABLED));

  Check("#use-proxy", true);
  EXPECT_EQ(Marks(), "xx--") << "an empty address and port";
  EXPECT_TRUE(Has("#next", html::STATE_DISABLED));
  EXPECT_TRUE(Has("#test-proxy-settings", html::STATE_DISABLED));

  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const Row& valid = kRows[0];
    Check("#use-proxy", true);
    Check("#proxy-auth", true);
    for (auto [selector, text] : {std::pair{"#ip-adress", valid.ip}, std::pair{"#port", valid.port},
                                  std::pair{"#username", valid.user}, std::pair{"#pass", valid.pass}})
      Type(selector, text);
    for (auto [selector, text] : {std::pair{"#ip-adress", row.ip}, std::pair{"#port", row.port},
                                  std::pair{"#username", row.user}, std::pair{"#pass", row.pass}})
      Type(selector, text);
    Check("#proxy-auth", row.auth);
    Check("#use-proxy", row.use);

    EXPECT_EQ(Marks(), row.marks);
    EXPECT_EQ(!Has("#next", html::STATE_DISABLED), row.next);
    EXPECT_EQ(!Has("#test-proxy-settings", html::STATE_DISABLED), row.test);
    const auto record = Record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->ip, row.recordIp);
    EXPECT_EQ(record->port, row.recordPort);
    EXPECT_EQ(record->user, row.recordUser);
    EXPECT_EQ(record->pass, row.recordPass);
    EXPECT_EQ(record->useProxy, row.use);
    EXPECT_EQ(record->requiresAuthentication, row.use && row.auth);
    EXPECT_EQ(Has("#ip-adress", html::STATE_DISABLED), !row.use);
    EXPECT_EQ(Has("#pass", html::STATE_DISABLED), !(row.use && row.auth));
    EXPECT_EQ(Has("#proxy-auth", html::STATE_CHECKED), row.use && row.auth) << "no proxy: no authentication";
  }

  Check("#use-proxy", true);
  Type("#ip-adress", L"010.001.020.003");
  winsim::ui::PressKeys(Window(), "#ip-adress", L"{DELETE}");
  EXPECT_EQ(Marks()[0], 'x') << "Delete in the address marks it at once";
}

TEST_F(ProxyPageTest, TheRecordIsShownAndSavedAsUtf8AndTheShownAddressNeverChangesIt) {
  Options::ProxyInfo stored;
  stored.ip = "10.1.20.3";
  stored.port = "3128";
  stored.user = "J\xC3\xBCrgen";
  stored.pass = "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C";
  stored.useProxy = true;
  stored.requiresAuthentication = true;
  SetRecord(stored);
  Open();
  EXPECT_EQ(Value(kProxyPage, "#ip-adress"), L"010.001.020.003");
  EXPECT_EQ(Value(kProxyPage, "#username"), L"Jürgen");
  EXPECT_EQ(Value(kProxyPage, "#pass"), L"пароль");
  EXPECT_TRUE(Has("#proxy-auth", html::STATE_CHECKED));
  EXPECT_EQ(Marks(), "vvvv");
  EXPECT_EQ(Record()->ip, "10.1.20.3") << "a leading 0 would be an octal number to whoever connects";

  winsim::ui::Click(Window(), "#back");
  Pump();
  EXPECT_EQ(Current(), "custom-setup.htm");
  const auto saved =
      nlohmann::json::parse(winsim::hostfile::Read(Host(Options::GetAppSettingsPath(CommandLine::Instance())))
                                .value_or("null"))["Proxy"];
  EXPECT_EQ(saved["ip"], stored.ip);
  EXPECT_EQ(saved["port"], stored.port);
  EXPECT_EQ(saved["user"], stored.user) << "UTF-8 both ways";
  EXPECT_EQ(saved["pass"], "") << "stored protected only";
  EXPECT_TRUE(saved["protected pass"].is_string());
  EXPECT_THAT(saved.dump(), Not(HasSubstr(stored.pass)));
  EXPECT_THAT(log->Text(), Not(HasSubstr(stored.pass)));
}

TEST_F(ProxyPageTest, TheSystemProxyFillsThePageOrAPopupSaysThereIsNone) {
  Open();
  // None: the popup, and the page keeps its entries.
  auto answered = std::async(std::launch::async, [] {
    const HWND popup = testing::WaitForWindow("message");
    const std::string document = winsim::ui::Dump(popup);
    winsim::ui::Click(popup, "#close");
    return document;
  });
  winsim::ui::Click(Window(), "#get-proxy-settings");
  EXPECT_THAT(answered.get(), HasSubstr("Failed to get proxy settings."));
  EXPECT_FALSE(Has("#use-proxy", html::STATE_CHECKED));

  const auto server = [](const std::wstring& text) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                        0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const DWORD on = 1;
    RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
    RegSetValueExW(key, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  };
  const auto credential = [](const std::wstring& target, const std::wstring& user,
                             const std::string& secret) {
    CREDENTIALW entry{};
    entry.Type = CRED_TYPE_GENERIC;
    entry.TargetName = const_cast<wchar_t*>(target.c_str());
    entry.UserName = const_cast<wchar_t*>(user.c_str());
    entry.CredentialBlobSize = static_cast<DWORD>(secret.size());
    entry.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
    entry.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(CredWriteW(&entry, 0));
  };

  server(L"10.1.20.3:3128");
  credential(L"10.1.20.3", L"anna", "");
  winsim::ui::Click(Window(), "#get-proxy-settings");
  EXPECT_EQ(Value(kProxyPage, "#ip-adress"), L"010.001.020.003");
  EXPECT_EQ(Value(kProxyPage, "#port"), L"3128");
  EXPECT_EQ(Value(kProxyPage, "#username"), L"anna");
  EXPECT_FALSE(Has("#proxy-auth", html::STATE_CHECKED)) << "no stored password";
  EXPECT_EQ(Marks(), "vv--");

  credential(L"10.1.20.3", L"anna", winsim::ToUtf16Le(L"s3cret"));
  winsim::ui::Click(Window(), "#get-proxy-settings");
  EXPECT_TRUE(Has("#proxy-auth", html::STATE_CHECKED));
  EXPECT_EQ(Value(kProxyPage, "#pass"), L"s3cret");
  EXPECT_EQ(Marks(), "vvvv");
  EXPECT_EQ(Record()->pass, "s3cret");

  server(L"proxy.test:8080");
  winsim::ui::Click(Window(), "#get-proxy-settings");
  EXPECT_EQ(Value(kProxyPage, "#ip-adress"), L"proxy.test") << "a host name is shown as it is";
  EXPECT_EQ(Marks()[0], 'x');
  EXPECT_EQ(Record()->ip, "10.1.20.3") << "and never taken";
}

}  // namespace
}  // namespace TrelisInstaller
