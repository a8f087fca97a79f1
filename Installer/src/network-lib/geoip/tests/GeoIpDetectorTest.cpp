#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/testing/hostile_documents.h>
#include <winsim/testing/hostile_files.h>
#include <winsim/testing/http_server.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/owners.h>
#include <winsim/testing/pki.h>
#include <winsim/text.h>
#include <winsim/trust.h>

#include "GeoIpValues.h"
#include "folders/ProductFolders.h"
#include "geoip/GeoIpDetector.h"
#include "log/testing/LogCapture.h"

namespace TrelisInstaller {
namespace {

using winsim::testing::RunShell;
using winsim::testing::ShellQuoted;
using winsim::testing::TestHttpServer;

const std::string kAnswer =
    R"(<?xml version="1.0"?><geoIP latitude="48.1" longitude="11.5" country="Germany" countryISO2="DE" )"
    R"(state="Bavaria" city="M&#252;nchen" IPAddress="203.0.113.7" status="OK"/>)";

std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '<')
      out += "&lt;";
    else if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
  return out;
}

std::string SoapAnswer(const std::string& result) {
  return R"(<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body><GetLocationInfoResponse xmlns=")" +
         std::string(geoip_values::kNamespace) + R"("><GetLocationInfoResult>)" + Escaped(result) +
         "</GetLocationInfoResult></GetLocationInfoResponse></soap:Body></soap:Envelope>";
}

class GeoIpDetectorTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    GeoIpDetector::DeleteLocationInfoCache();
    const auto root = pki_.Root("root", "/CN=Geo Root");
    const std::string host = Host();
    const auto site = pki_.Issue(
        "site", root,
        winsim::testing::CertificateRequest("/CN=" + host).Usage("serverAuth").AltName("DNS:" + host));
    winsim::trust::AddRoots(*winsim::hostfile::Read(root.certificate));
    server_ = std::make_unique<TestHttpServer>(site.certificate, site.key);
    SetSetting("/network/isolated", "true");
    SetSetting("/network/endpoints",
               "{\"" + host + ":443\": \"127.0.0.1:" + std::to_string(server_->Port()) + "\"}");
    SetSetting("/wininet/timeoutsMs", "500");
  }
  void TearDown() override {
    GeoIpDetector::DeleteLocationInfoCache();
    MachineTest::TearDown();
  }
  static std::string Host() {
    std::wstring url = geoip_values::kServiceUrl;
    url = url.substr(url.find(L"://") + 3);
    return std::string(url.begin(), url.begin() + url.find(L'/'));
  }
  static std::wstring CacheWindowsPath() { return GetCommonFilesDir() + L"\\installer-cache"; }
  std::filesystem::path CacheFile() { return winsim::files::ResolveHostPath(CacheWindowsPath()); }
  int Asked() { return server_->Requests("/ipservice.asmx"); }
  // The openssl command line's RSA-OAEP (SHA-1) over 86-byte chunks, Base64 without line ends.
  std::string OpensslEncrypt(const std::string& plain, const std::string& publicKey) {
    const auto in = pki_.folder() / "plain";
    winsim::hostfile::WriteAtomic(in, plain);
    return RunShell(
        "cd " + ShellQuoted(pki_.folder().string()) +
        " && rm -f chunk.* && split -b 86 plain chunk. && for c in chunk.*; do openssl pkeyutl -encrypt "
        "-pubin -keyform DER -inkey " +
        ShellQuoted(publicKey) +
        " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 -pkeyopt rsa_mgf1_md:sha1 -in $c; done "
        "| base64 -w0");
  }
  std::string OpensslDecrypt(const std::filesystem::path& cache) {
    return RunShell(
        "cd " + ShellQuoted(pki_.folder().string()) + " && base64 -d " + ShellQuoted(cache.string()) +
        " > cipher && rm -f block.* && split -b 128 cipher block. && for b in block.*; do openssl "
        "pkeyutl -decrypt -inkey " KEY_DIR
        "/settings.pem -pkeyopt rsa_padding_mode:oaep -pkeyopt "
        "rsa_oaep_md:sha1 -pkeyopt rsa_mgf1_md:sha1 -in $b; done");
  }

  winsim::testing::TestPki pki_;
  std::unique_ptr<TestHttpServer> server_;
};

TEST_F(GeoIpDetectorTest, TheServicesAnswerIsKeptWithoutCoordinatesAndCachedOncePerProcess) {
  const std::string longAnswer = kAnswer + std::string(120, ' ');
  server_->Serve("/ipservice.asmx", SoapAnswer(longAnswer));
  const auto location = GeoIpDetector::GetLocationInfo();
  ASSERT_TRUE(location);
  EXPECT_EQ(location->country, L"Germany");
  EXPECT_EQ(location->countryISO2, L"DE");
  EXPECT_EQ(location->city, L"M\u00fcnchen");
  EXPECT_EQ(location->IPAddress, L"203.0.113.7");
  EXPECT_EQ(location->status, L"OK");
  EXPECT_EQ(
      location->attributes.dump(),
      R"({"country":"Germany","countryISO2":"DE","state":"Bavaria","city":"München","IPAddress":"203.0.113.7","status":"OK"})");
  EXPECT_EQ(GeoIpDetector::GetLocationInfo(), location);
  EXPECT_EQ(Asked(), 1);
  const auto request = server_->Received().front();
  EXPECT_EQ(request.Header("SOAPAction"), "\"" + std::string(geoip_values::kNamespace) + "GetLocationInfo\"");

  GeoIpDetector::SaveLocationInfoCache();
  const std::string cache = *winsim::hostfile::Read(CacheFile());
  // One 128-byte block per 86 bytes of the answer, Base64 without a line end.
  const std::size_t blocks = (longAnswer.size() + 85) / 86;
  EXPECT_EQ(cache.size(), (blocks * 128 + 2) / 3 * 4);
  EXPECT_EQ(OpensslDecrypt(CacheFile()), longAnswer);
  // Later saves of this process write nothing, also after a delete.
  GeoIpDetector::DeleteLocationInfoCache();
  EXPECT_FALSE(std::filesystem::exists(CacheFile()));
  server_->Serve("/ipservice.asmx", SoapAnswer(kAnswer));
  ASSERT_TRUE(GeoIpDetector::GetLocationInfo());
  EXPECT_EQ(Asked(), 2);
  GeoIpDetector::SaveLocationInfoCache();
  EXPECT_FALSE(std::filesystem::exists(CacheFile()));
}

TEST_F(GeoIpDetectorTest, AUsableCacheSparesTheServiceAndAnyOtherAsksIt) {
  server_->Serve("/ipservice.asmx", SoapAnswer(kAnswer));
  const std::string ours = OpensslEncrypt(kAnswer, KEY_DIR "/settings.pub.der");
  RunShell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " +
           ShellQuoted((pki_.folder() / "other.pem").string()) +
           " && openssl pkey -pubout -outform DER -in " +
           ShellQuoted((pki_.folder() / "other.pem").string()) + " -out " +
           ShellQuoted((pki_.folder() / "other.der").string()));
  const std::string theirs = OpensslEncrypt(kAnswer, (pki_.folder() / "other.der").string());
  const struct {
    const char* name;
    std::string cache;
    int asked;
    bool madeByAUser = false;
  } cases[] = {
      {"our key", ours, 0},
      {"our key, made by a user", ours, 1, true},
      {"another key", theirs, 1},
      {"damaged", ours.substr(0, ours.size() - 8), 1},
      {"not Base64", "%%%%", 1},
      {"empty", "", 1},
      {"not UTF-8", OpensslEncrypt("<geoIP country=\"\xff\"/>", KEY_DIR "/settings.pub.der"), 1},
  };
  int asked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GeoIpDetector::DeleteLocationInfoCache();
    winsim::hostfile::WriteAtomic(CacheFile(), c.cache);
    if (c.madeByAUser) {
      ASSERT_EQ(winsim::testing::GiveToTheUser(CacheWindowsPath()), static_cast<DWORD>(ERROR_SUCCESS));
    }
    const auto location = GeoIpDetector::GetLocationInfo();
    ASSERT_TRUE(location);
    EXPECT_EQ(location->countryISO2, L"DE");
    EXPECT_EQ(Asked(), asked += c.asked);
  }
}

TEST_F(GeoIpDetectorTest, AnswersWithoutALocationGiveNullAfterTwoAttempts) {
  TestHttpServer::Reply silent;
  silent.hang = true;
  const struct {
    const char* name;
    TestHttpServer::Reply reply;
  } cases[] = {
      {"no geoIP", {200, SoapAnswer("<other/>")}},
      {"not XML", {200, SoapAnswer("geoIP")}},
      {"fault", {500, "<html/>"}},
      {"silence", silent},
  };
  int asked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->Serve("/ipservice.asmx", c.reply);
    EXPECT_FALSE(GeoIpDetector::GetLocationInfo());
    EXPECT_EQ(Asked(), asked += 2);
  }
}

// A service that trickles without end holds the lookup for one call's time
// (1 second here), not once per try: the time is up before a second try.
TEST_F(GeoIpDetectorTest, ATricklingServiceHoldsTheLookupForOneBudget) {
  server_->Serve("/ipservice.asmx", winsim::testing::EndlessReply(winsim::testing::EndlessBody::Trickling));
  SetSetting("/network/deadlineSeconds", "1");
  LogCapture log;
  EXPECT_FALSE(GeoIpDetector::GetLocationInfo());
  EXPECT_EQ(Asked(), 1);
  EXPECT_EQ(log.Count("The geo location lookup ran out of time"), 1u) << log.Text();
}

// A run looks its location up more than once (the analytics, then the pages, which drop the first answer):
// all its lookups share the first one's time, so a service that trickles holds the run once.
TEST_F(GeoIpDetectorTest, EveryLookupOfARunSharesTheFirstOnesBudget) {
  server_->Serve("/ipservice.asmx", winsim::testing::EndlessReply(winsim::testing::EndlessBody::Trickling));
  SetSetting("/network/deadlineSeconds", "1");
  LogCapture log;
  EXPECT_FALSE(GeoIpDetector::GetLocationInfo());
  GeoIpDetector::DeleteLocationInfoCache();
  EXPECT_FALSE(GeoIpDetector::GetLocationInfo());
  EXPECT_EQ(Asked(), 1) << "the second lookup finds the run's time spent";
  EXPECT_EQ(log.Count("The geo location lookup ran out of time"), 1u) << log.Text();
}

// A service that takes the connection and never starts the TLS handshake holds
// the run's lookups for their one budget (1 second here), not for the
// platform's own time-outs (30 seconds and more).
TEST_F(GeoIpDetectorTest, AHandshakeThatNeverStartsHoldsTheLookupForItsBudget) {
  const winsim::testing::SilentListener silent;
  SetSetting("/network/endpoints",
             "{\"" + Host() + ":443\": \"127.0.0.1:" + std::to_string(silent.Port()) + "\"}");
  SetSetting("/wininet/timeoutsMs", "600000");
  SetSetting("/network/deadlineSeconds", "1");
  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(GeoIpDetector::GetLocationInfo());
  GeoIpDetector::DeleteLocationInfoCache();
  EXPECT_FALSE(GeoIpDetector::GetLocationInfo());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(log.Count("The geo location lookup ran out of time"), 1u) << log.Text();
}

// An answer longer than a location ever is, or with more attributes, is not taken.
TEST_F(GeoIpDetectorTest, OversizedAnswersAreNotTaken) {
  std::string attributes;
  for (int i = 0; i < 300'000; ++i) attributes += " a" + std::to_string(i) + "=\"x\"";
  for (const std::string& answer :
       {"<geoIP countryISO2=\"DE\"" + attributes + "/>",
        "<geoIP countryISO2=\"DE\" city=\"" + std::string(20'000, 'x') + "\"/>"}) {
    GeoIpDetector::DeleteLocationInfoCache();
    server_->Serve("/ipservice.asmx", SoapAnswer(answer));
    LogCapture log;
    EXPECT_FALSE(GeoIpDetector::GetLocationInfo());
    EXPECT_GE(log.Count("[E]"), 1u) << log.Text();
  }
}

class HostileGeoCache : public GeoIpDetectorTest,
                        public ::testing::WithParamInterface<winsim::testing::HostileFile> {};

// Whatever stands in the cache's place is not taken: the service is asked.
TEST_P(HostileGeoCache, IsNotTakenAndTheServiceIsAsked) {
  server_->Serve("/ipservice.asmx", SoapAnswer(kAnswer));
  const std::string ours = GetParam() == winsim::testing::HostileFile::LinkOutside ||
                                   GetParam() == winsim::testing::HostileFile::SwappedFolder
                               ? OpensslEncrypt(kAnswer, KEY_DIR "/settings.pub.der")
                               : std::string();
  winsim::testing::MakeHostileFile(GetParam(), CacheFile(), 64u << 10, ours);
  const std::filesystem::path outside = winsim::testing::HostileOutsideFile(GetParam(), CacheFile());
  if (GetParam() == winsim::testing::HostileFile::SwappedFolder)
    SetSetting("/traps/swapForLink", winsim::testing::SwapFolderTrap(CacheWindowsPath()));
  LogCapture log;
  const auto location = GeoIpDetector::GetLocationInfo();
  ASSERT_TRUE(location);
  EXPECT_EQ(location->countryISO2, L"DE");
  EXPECT_EQ(Asked(), 1);
  EXPECT_LE(log.Count("[E]"), 1u) << log.Text();
  // The cache's deletion reaches nothing a link leads to.
  GeoIpDetector::DeleteLocationInfoCache();
  if (!outside.empty()) {
    EXPECT_EQ(winsim::hostfile::Read(outside), ours);
  }
}

// Where no lookup finds a location, the refused cache is looked at again on
// each one, and taken once it is usable, but its refusal is logged once.
TEST_P(HostileGeoCache, IsLoggedOnceThoughEveryLookupReadsIt) {
  server_->Serve("/ipservice.asmx", TestHttpServer::Reply{500, "<html/>"});
  winsim::testing::MakeHostileFile(GetParam(), CacheFile(), 64u << 10);
  if (GetParam() == winsim::testing::HostileFile::SwappedFolder)
    SetSetting("/traps/swapForLink", winsim::testing::SwapFolderTrap(CacheWindowsPath()));
  LogCapture log;
  EXPECT_FALSE(GeoIpDetector::GetLocationInfo());
  EXPECT_FALSE(GeoIpDetector::GetLocationInfo());
  EXPECT_EQ(Asked(), 4);
  const std::string path = winsim::ToUtf8(GetCommonFilesDir() + L"\\installer-cache");
  EXPECT_EQ(log.Count(path), GetParam() == winsim::testing::HostileFile::Empty ? 0u : 1u) << log.Text();

  if (GetParam() == winsim::testing::HostileFile::SwappedFolder) {
    // The user puts the folder back in the junction's place.
    const std::filesystem::path folder = CacheFile().parent_path();
    std::filesystem::remove(folder);
    std::filesystem::rename(folder.string() + ".moved", folder);
  }
  std::filesystem::remove_all(CacheFile());
  winsim::hostfile::WriteAtomic(CacheFile(), OpensslEncrypt(kAnswer, KEY_DIR "/settings.pub.der"));
  const auto location = GeoIpDetector::GetLocationInfo();
  ASSERT_TRUE(location);
  EXPECT_EQ(location->countryISO2, L"DE");
  EXPECT_EQ(Asked(), 4);
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileGeoCache, ::testing::ValuesIn(winsim::testing::HostileFiles()),
                         winsim::testing::HostileFileName);

}  // namespace
}  // namespace TrelisInstaller
