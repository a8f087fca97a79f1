#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/module.h>
#include <winsim/registry.h>
#include <winsim/resource.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/pki.h>
#include <winsim/text.h>

#include "WebValues.h"
#include "config/BuiltInKeys.h"
#include "config/CanonicalText.h"
#include "config/JsonSettingsManager.h"
#include "log/testing/LogCapture.h"
#include "registry/RegistryWrapper.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {
namespace {

using nlohmann::ordered_json;
using winsim::testing::RunShell;
using winsim::testing::ShellQuoted;

constexpr wchar_t kProductKey[] = L"Software\\Quorvel 20";
const std::wstring kRedirect = web_values::kRedirectBase;
const std::wstring kRoot = web_values::kModuleServerRoot;
const std::wstring kContact = web_values::kContactEmail;

struct StoredDownloadData {
  ordered_json members;
  bool tampered = false;
};

class WebDownloaderDataTest : public winsim::testing::MachineTest {
 protected:
  // An executable on the test machine whose resource "DOWNLOAD" 10000 holds `download`.
  HMODULE Module(const std::optional<std::string>& download) {
    const std::wstring path = L"C:\\app\\setup" + std::to_wstring(++count_) + L".exe";
    WriteFile(path, std::string("\x7f"
                                "ELF",
                                4));
    if (download) {
      HANDLE update = BeginUpdateResourceW(path.c_str(), FALSE);
      UpdateResourceW(update, L"DOWNLOAD", MAKEINTRESOURCEW(10000), 0, const_cast<char*>(download->data()),
                      static_cast<DWORD>(download->size()));
      EXPECT_TRUE(EndUpdateResourceW(update, FALSE));
    }
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }
  std::unique_ptr<WebDownloaderDataImpl> Load(const std::optional<std::string>& download) {
    WebDownloaderDataImpl::Sources sources;
    sources.module = Module(download);
    sources.configId = [this] { return configId_; };
    sources.installationId = [this] { return installationId_; };
    sources.location = [this] { return location_; };
    sources.language = [] { return L"de"; };
    return std::make_unique<WebDownloaderDataImpl>(sources);
  }
  static void SetValue(const std::wstring& keyPath, const std::wstring& name, DWORD type,
                       const std::string& data, REGSAM view = KEY_WOW64_64KEY) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                   static_cast<DWORD>(data.size()));
    RegCloseKey(key);
  }
  // REG_SZ data: the text with its terminating NUL, as wide characters.
  static std::string TextData(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
  }
  static void DeleteKey(const std::wstring& keyPath) {
    WinCommon::Registry::DeleteSectionEx(HKEY_LOCAL_MACHINE, keyPath, WinCommon::Registry::Key64);
  }
  static void SetLink(const wchar_t* edition, const std::wstring& name, const std::wstring& value,
                      REGSAM view = KEY_WOW64_64KEY) {
    SetValue(std::wstring(L"Software\\") + edition + L"\\Links", name, REG_SZ, TextData(value), view);
  }
  static void SetCommonData(const std::string& bytes) {
    SetValue(kProductKey, L"Common data", REG_BINARY, bytes);
  }
  static std::string CommonData() {
    std::string bytes;
    RegistryWrapper::LoadBinary(HKEY_LOCAL_MACHINE, kProductKey, L"Common data", bytes,
                                WinCommon::Registry::Key64);
    return bytes;
  }
  static std::string Signed(ordered_json members) {
    JsonSettingsManager manager;
    EXPECT_TRUE(manager.Sign(members, BuiltInKey(KeyRole::SettingsPublic)));
    return members.dump();
  }
  // The openssl command line's reading of a "signature": RSA-OAEP (SHA-1) over 128-byte blocks.
  std::string OpensslDecrypt(const std::string& base64) {
    winsim::hostfile::WriteAtomic(folder_.path() / "signature", base64);
    return RunShell(
        "cd " + ShellQuoted(folder_.path().string()) +
        " && base64 -d signature > cipher && rm -f block.* && split -b 128 cipher block. && for b in "
        "block.*; do openssl pkeyutl -decrypt -inkey " KEY_DIR
        "/settings.pem -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 -pkeyopt "
        "rsa_mgf1_md:sha1 -in $b; done");
  }

  std::wstring configId_ = L"Cfg-1";
  std::wstring installationId_ = L"IID";
  std::shared_ptr<GeoIpDetector::LocationInfo> location_;
  winsim::testing::TempDir folder_;
  int count_ = 0;
};

struct LoadCase {
  const char* name;
  std::optional<std::string> resource;
  std::optional<StoredDownloadData> stored;
  std::vector<std::pair<std::wstring, std::wstring>> links2020, links2021;
  DownloaderParams origin, current;
  bool saving;
};

TEST_F(WebDownloaderDataTest, LoadingTable) {
  const std::string ownDownload = R"({"DOWNLOAD_LINK": "https://dl.example/", "src": "web", "uid": "cur"})";
  const LoadCase cases[] = {
      {"own configuration id in another case",
       R"({"DOWNLOAD_LINK": "https://dl.example/", "params": "CONFIGID=cfg-1"})",
       std::nullopt,
       {},
       {},
       {{L"DOWNLOAD_LINK", L"https://dl.example/"},
        {L"params", L"mkey2=IID"},
        {L"redirector_link", kRedirect},
        {L"contact_email", kContact}},
       {{L"DOWNLOAD_LINK", L"https://dl.example/"}, {L"params", L"mkey2=IID"}},
       true},
      {"another configuration's query kept, empty value kept",
       R"({"params": "configId=other&mkey2=old&x=1", "empty": ""})",
       std::nullopt,
       {},
       {},
       {{L"params", L"configId=other&x=1&mkey2=IID"},
        {L"empty", L""},
        {L"redirector_link", kRedirect},
        {L"DOWNLOAD_LINK", kRoot},
        {L"contact_email", kContact}},
       {{L"params", L"configId=other&x=1&mkey2=IID"}, {L"empty", L""}},
       true},
      {"stored set",
       ownDownload,
       StoredDownloadData{
           {{"DOWNLOAD_LINK", "https://dl.example/"}, {"src", "stored"}, {"params", "a=1&mkey2=old"}}},
       {},
       {},
       {{L"DOWNLOAD_LINK", L"https://dl.example/"},
        {L"src", L"stored"},
        {L"params", L"a=1&mkey2=IID"},
        {L"redirector_link", kRedirect},
        {L"contact_email", kContact}},
       {{L"DOWNLOAD_LINK", L"https://dl.example/"},
        {L"src", L"web"},
        {L"uid", L"cur"},
        {L"params", L"mkey2=IID"}},
       false},
      {"tampered stored set",
       ownDownload,
       StoredDownloadData{{{"src", "stored"}}, true},
       {},
       {},
       {{L"DOWNLOAD_LINK", L"https://dl.example/"},
        {L"src", L"web"},
        {L"uid", L"cur"},
        {L"params", L"mkey2=IID"},
        {L"redirector_link", kRedirect},
        {L"contact_email", kContact}},
       {{L"DOWNLOAD_LINK", L"https://dl.example/"},
        {L"src", L"web"},
        {L"uid", L"cur"},
        {L"params", L"mkey2=IID"}},
       true},
      {"stored set, another download link",
       ownDownload,
       StoredDownloadData{
           {{"download_link", "https://old.example/"}, {"redirector_link", "https://r.example"}}},
       {},
       {},
       {{L"download_link", L"https://dl.example/"},
        {L"redirector_link", L"https://r.example"},
        {L"params", L"mkey2=IID"},
        {L"contact_email", kContact}},
       {{L"DOWNLOAD_LINK", L"https://dl.example/"},
        {L"src", L"web"},
        {L"uid", L"cur"},
        {L"params", L"mkey2=IID"}},
       true},
      {"stored member that is not text",
       ownDownload,
       StoredDownloadData{{{"a", "1"}, {"n", 5}, {"z", "2"}}},
       {},
       {},
       {{L"a", L"1"},
        {L"params", L"mkey2=IID"},
        {L"redirector_link", kRedirect},
        {L"contact_email", kContact},
        {L"download_link", L"https://dl.example/"}},
       {{L"DOWNLOAD_LINK", L"https://dl.example/"},
        {L"src", L"web"},
        {L"uid", L"cur"},
        {L"params", L"mkey2=IID"}},
       true},
      {"earlier editions merged into the current set",
       R"({"DOWNLOAD_LINK": "https://dl.example/", "src": "web", "uid": "cur", "params": "q=9"})",
       std::nullopt,
       {{L"uid", L"u20"}, {L"redirector_link", L"https://r20.example/"}, {L"only20", L"x"}},
       {{L"SRC", L"s21"}, {L"uid", L"u21"}, {L"params", L"p=1&q=2"}, {L"download_link", L"https://dl21/"}},
       {{L"DOWNLOAD_LINK", L"https://dl.example/"},
        {L"src", L"web"},
        {L"uid", L"u21"},
        {L"params", L"p=1&q=2&mkey2=IID"},
        {L"redirector_link", L"https://r20.example/"},
        {L"only20", L"x"},
        {L"p", L"1"},
        {L"q", L"2"},
        {L"contact_email", kContact}},
       {{L"DOWNLOAD_LINK", L"https://dl.example/"},
        {L"src", L"web"},
        {L"uid", L"cur"},
        {L"params", L"q=9&mkey2=IID"}},
       true},
      {"nothing at all",
       std::nullopt,
       std::nullopt,
       {},
       {},
       {{L"params", L"mkey2=IID"},
        {L"redirector_link", kRedirect},
        {L"DOWNLOAD_LINK", kRoot},
        {L"contact_email", kContact}},
       {{L"params", L"mkey2=IID"}},
       true},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const wchar_t* key : {L"Software\\Quorvel 20", L"Software\\Quorvel 2020", L"Software\\Quorvel 2021"})
      DeleteKey(key);
    if (c.stored) {
      std::string bytes = Signed(c.stored->members);
      if (c.stored->tampered) bytes.replace(bytes.find("stored"), 6, "forged");
      SetCommonData(bytes);
    }
    for (const auto& [name, value] : c.links2020) SetLink(L"Quorvel 2020", name, value);
    for (const auto& [name, value] : c.links2021) SetLink(L"Quorvel 2021", name, value);
    LogCapture log;
    const auto data = Load(c.resource);
    // std::map's == compares the names' letter case too.
    EXPECT_EQ(data->OriginDownloadParams(), c.origin);
    EXPECT_EQ(data->CurrentDownloadParams(), c.current);
    data->SaveOriginDownloaderParams();
    EXPECT_EQ(log.Count("origin downloader params already saved"), c.saving ? 0u : 1u);
    EXPECT_EQ(!CommonData().empty(), c.saving || c.stored);
  }
}

TEST_F(WebDownloaderDataTest, SavedSetIsCompactSignedTextOfTheNonEmptyValues) {
  location_ = std::make_shared<GeoIpDetector::LocationInfo>();
  location_->countryISO2 = L"DE";
  SetCommonData("not json");
  LogCapture log;
  const auto data = Load(R"({"DOWNLOAD_LINK": "https://dl.example/", "country_iso2": "FR", "empty": "",)"
                         R"( "city": "M\u00fcnchen"})");
  EXPECT_EQ(data->OriginDownloadParams().at(L"COUNTRY_ISO2"), L"DE");
  EXPECT_EQ(data->CurrentDownloadParams().at(L"country_iso2"), L"FR");
  EXPECT_EQ(log.Count("[E]"), 1u) << log.Text();
  data->SaveOriginDownloaderParams();
  data->SaveOriginDownloaderParams();
  const std::string bytes = CommonData();
  const std::string unsignedPart =
      "{\"city\":\"M\xC3\xBCnchen\",\"contact_email\":\"" + winsim::ToUtf8(kContact) +
      "\",\"country_iso2\":\"DE\",\"DOWNLOAD_LINK\":\"https://dl.example/\",\"params\":\"mkey2=IID\","
      "\"redirector_link\":\"" +
      winsim::ToUtf8(kRedirect) + "\"";
  ASSERT_EQ(bytes.rfind(unsignedPart + ",\"signature\":\"", 0), 0u) << bytes;
  ASSERT_EQ(bytes.back(), '}');
  const std::string signature = ordered_json::parse(bytes).at("signature").get<std::string>();
  EXPECT_EQ(OpensslDecrypt(signature), CalculateDigest(ordered_json::parse(unsignedPart + "}")));
  EXPECT_EQ(log.Count("downloaderParams: {"), 2u);

  // Read back by the next run as the origin, nothing left to save.
  LogCapture next;
  const auto again = Load(R"({"DOWNLOAD_LINK": "https://dl.example/"})");
  DownloaderParams stored = data->OriginDownloadParams();
  stored.erase(L"empty");
  EXPECT_EQ(again->OriginDownloadParams(), stored);
  again->SaveOriginDownloaderParams();
  EXPECT_EQ(next.Count("origin downloader params already saved"), 1u);
}

TEST_F(WebDownloaderDataTest, EarlierEditionsKeysSkipWhatIsNotText) {
  SetLink(L"Quorvel 2020", L"uid", L"u20");
  SetLink(L"Quorvel 2021", L"Only32", L"x", KEY_WOW64_32KEY);
  SetValue(L"Software\\Quorvel 2021\\Links", L"number", REG_DWORD, std::string("\x05\0\0\0", 4));
  SetValue(L"Software\\Quorvel 2021\\Links", L"bytes", REG_BINARY, TextData(L"b"));
  SetLink(L"Quorvel 2021", L"blank", L"");
  SetLink(L"Quorvel 2021", L"src", L"s21");
  SetLink(L"Quorvel 2021", L"params", L"src=inner&long=" + std::wstring(8000, L'v'));
  auto previous = Load(std::nullopt)->PreviousEdition();
  EXPECT_EQ(previous.productName, L"Quorvel 2021");
  EXPECT_EQ(previous.params.size(), 3u);
  EXPECT_EQ(previous.params.at(L"src"), L"s21");
  EXPECT_EQ(previous.params.at(L"long").size(), 8000u);
  EXPECT_EQ(
      previous.params.count(L"number") + previous.params.count(L"bytes") + previous.params.count(L"only32"),
      0u);

  DeleteKey(L"Software\\Quorvel 2021");
  previous = Load(std::nullopt)->PreviousEdition();
  EXPECT_EQ(previous.productName, L"Quorvel 2020");
  EXPECT_EQ(previous.params, (DownloaderParams{{L"uid", L"u20"}}));
  DeleteKey(L"Software\\Quorvel 2020");
  previous = Load(std::nullopt)->PreviousEdition();
  EXPECT_EQ(previous.productName, L"");
  EXPECT_TRUE(previous.params.empty());
}

// A key filled by anyone with administrator rights: 300 pairs in "params",
// a value past 8,192 characters, 300 more values. What is read stops at 256
// values and 256 pairs, and the long value is left out, each logged once.
TEST_F(WebDownloaderDataTest, AnEarlierEditionsLinksAreReadWithinTheirBounds) {
  std::wstring query;
  for (int i = 0; i < 300; ++i) query += (i ? L"&p" : L"p") + std::to_wstring(1000 + i) + L"=x";
  winsim::registry::Transaction([&] {
    SetLink(L"Quorvel 2021", L"params", query);
    SetLink(L"Quorvel 2021", L"huge", std::wstring(8193, L'h'));
    for (int i = 0; i < 300; ++i) SetLink(L"Quorvel 2021", L"v" + std::to_wstring(1000 + i), L"y");
  });
  LogCapture log;
  const DownloaderParams params = Load(std::nullopt)->PreviousEdition().params;
  // "params" and its first 256 pairs, then the values after "huge" up to the 256th value.
  EXPECT_EQ(params.size(), 1u + 256u + 254u);
  EXPECT_EQ(params.count(L"p1255") + params.count(L"v1253"), 2u);
  EXPECT_EQ(params.count(L"p1256") + params.count(L"v1254") + params.count(L"huge"), 0u);
  EXPECT_EQ(log.Count("holds more than 256 values; the rest are left out"), 1u) << log.Text();
  EXPECT_EQ(log.Count("holds a value longer than 8192 characters; it is left out"), 1u);
  EXPECT_EQ(log.Count("pairs after the 256th are left out"), 1u);
}

TEST_F(WebDownloaderDataTest, ValuesByNameOriginFirst) {
  SetCommonData(Signed({{"download_link", "https://stored/"}, {"empty", "e"}}));
  const auto data = Load(R"({"DOWNLOAD_LINK": "https://stored/", "cmp": "web"})");
  EXPECT_EQ(data->GetValueByParamName(L"DOWNLOAD_LINK"), L"https://stored/");
  EXPECT_EQ(data->GetValueByParamName(L"download_link"), L"https://stored/");
  EXPECT_EQ(data->GetValueByParamName(L"CMP"), L"web");
  EXPECT_EQ(data->GetValueByParamName(L"none"), L"");
  data->SetAppVersion(L"20.0.10.3187");
  EXPECT_EQ(data->GetAppVersion(), L"20.0.10.3187");
}

TEST_F(WebDownloaderDataTest, ModuleUrls) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://dl.example/base", "https://dl.example/base/"},
      {"dl.example/", "https://dl.example/"},
      {"http://dl.example/base", "http://dl.example/base/"},
      {"", winsim::ToUtf8(kRoot)},
  };
  for (const auto& [link, start] : cases) {
    SCOPED_TRACE(link);
    const auto data = Load(R"({"DOWNLOAD_LINK": ")" + link + R"("})");
    EXPECT_EQ(data->GetModuleUrl(tavr::Main), start + "x64/module/main");
    EXPECT_EQ(data->GetModuleUrl(tavr::Edit), start + "x64/module/edit");
    EXPECT_EQ(data->GetModuleUrl(tavr::OCR), start + "x64/module/ocr");
    try {
      data->GetModuleUrl(tavr::Main | tavr::Edit);
      ADD_FAILURE();
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "invalid map<K, T> key");
    }
  }
}

TEST_F(WebDownloaderDataTest, ModuleUrlOn32BitWindows) {
  SetSetting("/architecture", "\"x86\"");
  // The Windows bitness is read once per process: a fresh process answers.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(Load(R"({"DOWNLOAD_LINK": "host/path"})")->GetModuleUrl(tavr::Edit) ==
                                "https://host/path/x86/module/edit"
                            ? 0
                            : 1),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(WebDownloaderDataTest, PageLinks) {
  SetCommonData(Signed({{"redirector_link", "https://r.example/base"}, {"params", "a=1&"}}));
  const auto data = Load(std::nullopt);
  data->SetAppVersion(L"20.0.10.3187");
  const std::wstring query = L"lang=de&a=1&mkey2=IID&version=20.0.10.3187";
  const std::pair<LinkType, std::wstring> cases[] = {
      {LinkType::Thank, L"https://r.example/base/install/quorvel-20/?" + query + L"&configId=Cfg-1&ii=IID"},
      {LinkType::Uninstall,
       L"https://r.example/base/uninstall/quorvel-20/?" + query + L"&configId=Cfg-1&ii=IID"},
      {LinkType::EULA, L"https://r.example/base/custom/quorvel-20/?customvalue=eula&" + query},
      {LinkType::Privacy, L"https://r.example/base/privacy/quorvel-20/?" + query},
      {LinkType::Terms, L"https://r.example/base/custom/quorvel-20/?customvalue=online-terms&" + query},
      {LinkType::UninstallShowMe,
       L"https://r.example/base/custom/quorvel-20/?customvalue=uninstall-show-me&" + query +
           L"&configId=Cfg-1&ii=IID"},
      {LinkType::Undefined, L""},
      {LinkType::Join, L""},
      {static_cast<LinkType>(9), L""},
  };
  for (const auto& [type, link] : cases) EXPECT_EQ(data->GetLink(type), link) << LinkTypeToString(type);

  // Without ids; a base with its final "/".
  configId_.clear();
  installationId_.clear();
  SetCommonData(Signed({{"redirector_link", "HTTPS://r.example/"}, {"params", "a=1&"}}));
  const auto plain = Load(std::nullopt);
  plain->SetAppVersion(L"20.0.10.3187");
  EXPECT_EQ(plain->GetLink(LinkType::Privacy),
            L"HTTPS://r.example/privacy/quorvel-20/?lang=de&a=1&&version=20.0.10.3187");
  EXPECT_EQ(plain->GetLink(LinkType::Thank),
            L"HTTPS://r.example/install/quorvel-20/?lang=de&a=1&&version=20.0.10.3187");

  // Only web addresses: the shell would run or open anything else.
  for (const char* redirector : {"file:///C:/Windows/System32/calc.exe", "C:\\Windows\\System32\\calc.exe",
                                 "calc.exe http://r.example/"}) {
    SetCommonData(Signed({{"redirector_link", redirector}, {"uid", "1"}}));
    const auto other = Load(std::nullopt);
    EXPECT_EQ(other->GetLink(LinkType::Thank), L"") << redirector;
    EXPECT_EQ(other->GetLink(LinkType::Privacy), L"") << redirector;
  }
}

TEST(LinkTypeTest, NamesBothWays) {
  const std::pair<LinkType, const char*> names[] = {
      {LinkType::Undefined, "Undefined"}, {LinkType::Join, "Join"},
      {LinkType::Thank, "Thank"},         {LinkType::Uninstall, "Uninstall"},
      {LinkType::EULA, "EULA"},           {LinkType::Privacy, "Privacy"},
      {LinkType::Terms, "Terms"},         {LinkType::UninstallShowMe, "UninstallShowMe"},
  };
  for (const auto& [type, name] : names) {
    EXPECT_EQ(LinkTypeToString(type), name);
    EXPECT_EQ(LinkTypeFromString(winsim::FromUtf8(name)), type) << name;
  }
  EXPECT_EQ(LinkTypeToString(static_cast<LinkType>(8)), "Undefined");
  EXPECT_EQ(LinkTypeToString(static_cast<LinkType>(-1)), "Undefined");
  EXPECT_EQ(LinkTypeFromString(L"show-me"), LinkType::UninstallShowMe);
  for (const wchar_t* other : {L"eula", L"thank", L"", L"Show-me"})
    EXPECT_EQ(LinkTypeFromString(other), LinkType::Undefined) << other;
}

}  // namespace
}  // namespace TrelisInstaller
