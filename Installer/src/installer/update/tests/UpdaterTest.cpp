/*
 * Tests how the updater decides that a newer installer exists, and what it trusts and hands on
 * while doing so. TestSources stands in for the update service and the connection test, TestSteps
 * for the self-update steps, and both record what they were asked. A test sets a reply, calls
 * IsNewVersionAvailable and checks the answer, the log and the trusted publishers. Tests of the
 * hand-over go on to save the reply with SaveResponseToFile and give a second updater, with
 * sources of its own, the chance to take it from disk. The log and the simulated machine come from
 * the fixture's base class.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/registry.h>
#include <winsim/testing/hostile_files.h>
#include <winsim/testing/http_server.h>
#include <winsim/text.h>

#include "LogFixture.h"
#include "config/BuiltInKeys.h"
#include "config/JsonCrypto.h"
#include "config/JsonSettingsManagerImpl.h"
#include "downloader/Downloader.h"
#include "folders/ProductFolders.h"
#include "fs/AtomicFileWriter.h"
#include "http/Errors.h"
#include "registry/RegistryWrapper.h"
#include "security/AdministratorsOnly.h"
#include "update/TrustedPublishers.h"
#include "update/UpdaterImpl.h"
#include "version/InstallationRegistryKey.h"

namespace TrelisInstaller {
namespace {

using nlohmann::ordered_json;

// Only the certificate check can be chosen; everything else is empty, so there is no proxy. The
// publisher tests turn the check off to see that a reply from an unverified service loses its
// publishers.
class TestSettings : public http::Settings {
 public:
  explicit TestSettings(bool verifyPeer) : verifyPeer_(verifyPeer) {}
  std::string UserAgent() const override { return {}; }
  bool VerifyPeer() const override { return verifyPeer_; }
  std::string CaInfo() const override { return {}; }
  std::vector<http::ProxyEntry> GetProxies(const std::string&) const override { return {}; }
  http::ProxyCredentials GetProxyCredentials(const http::ProxyEntry&) const override { return {}; }

 private:
  bool verifyPeer_;
};

// The update service as the test sets it up: a reply (or a failure) and the
// connection test's outcome; what was asked is recorded.
class TestSources : public IUpdateSources {
 public:
  std::wstring GetDownloadParameter(const std::wstring& name) override {
    return name == L"download_link" ? downloadLink : L"";
  }
  std::wstring GetConfigId() override { return L"config-7"; }
  std::shared_ptr<http::Settings> CreateHttpSettings() override {
    return std::make_shared<TestSettings>(verifyPeer);
  }
  ordered_json CheckForUpdates(const std::shared_ptr<http::Settings>&, const std::string& configId,
                               const std::string& link, const std::string&, std::string& url) override {
    // Counted before any failure is thrown, so a request that fails still counts as one.
    ++requests;
    askedLink = link;
    EXPECT_EQ(configId, "config-7");
    // The url is filled in only when there is a reply. A test that leaves the reply out and
    // expects a request has to set failure as well, since calling an empty std::function throws
    // std::bad_function_call.
    if (!reply) failure();
    url = replyUrl;
    return *reply;
  }
  void TestConnection(const std::shared_ptr<http::Settings>&, const std::string& url) override {
    testedUrls.push_back(url);
    // An empty link fails even while reachable is true, with the message the FakeLink case looks
    // for.
    if (url.empty()) throw http::connection_error(3, "URL using bad/illegal format or missing URL", url);
    if (!reachable) failure();
  }

  std::optional<ordered_json> reply;
  bool reachable = true;
  // What the request without a reply, or the connection test of an
  // unreachable link, throws.
  std::function<void()> failure;
  bool verifyPeer = true;
  std::string replyUrl = "https://service.test/api/v1/products/info";
  std::wstring downloadLink;
  int requests = 0;
  std::string askedLink;
  std::vector<std::string> testedUrls;
};

ordered_json Reply(const ordered_json& version, const std::string& link = "https://dl.test/Quorvel20.exe") {
  return {{"downloadLink", link}, {"version", version}, {"note", "d\xC3\xA9j\xC3\xA0"}};
}
// The fields are JSON values and not integers, so that a case can pass text, a boolean, a fraction
// or a number out of range.
ordered_json Version(const ordered_json& major, const ordered_json& minor, const ordered_json& build,
                     const ordered_json& revision) {
  return {{"major", major}, {"minor", minor}, {"build", build}, {"revision", revision}};
}

// The self-update steps as the updater hands them on: what was asked is recorded.
class TestSteps : public ISelfUpdateSteps {
 public:
  // Prepare, Download and Finish each answer with a different code, which shows that the updater
  // returns the result of the step it called and does not mix them up.
  InstallerExitCode Prepare(UpdaterImpl&, const std::wstring& args) override {
    calls.push_back(L"prepare " + args);
    return InstallerExitCode::Success;
  }
  InstallerExitCode Download(UpdaterImpl&, const std::wstring& args) override {
    calls.push_back(L"download " + args);
    return InstallerExitCode::DownloadInstallerSuccess;
  }
  InstallerExitCode Finish(const std::wstring& args) override {
    calls.push_back(L"finish " + args);
    return InstallerExitCode::RunNewInstallerSuccess;
  }
  std::vector<std::wstring> calls;
};

// Puts a subject into the form a reply carries: UTF-8 text encrypted with the publishers' public
// key, then Base64. Whoever has that public key can make such an entry, so a well-formed entry
// proves nothing about its source.
std::string EncryptedPublisher(const std::string& subjectUtf8) {
  return Base64Encode(RsaEncrypt(subjectUtf8, *winsim::hostfile::Read(PUBLISHERS_PUBLIC_KEY)));
}

class UpdaterTest : public testing::LoggedMachineTest {
 protected:
  void SetUp() override {
    LoggedMachineTest::SetUp();
    // The process makes the data folder once; each test has a machine of its own.
    std::filesystem::create_directories(Host(GetCommonFilesDir()));
  }
  // Saves a reply naming `publisher` that anyone with the installer can sign: its public key ships inside.
  void PlantSignedReply(const char* publisher) {
    ordered_json forged = Reply(Version(21, 0, 0, 0));
    forged["publishers"] = {EncryptedPublisher(publisher)};
    JsonSettingsManagerImpl manager;
    // The signature is made with the key the installer carries, so it holds when the file is read.
    // What is left to tell this file from a genuine one is who may change it.
    ASSERT_TRUE(manager.Sign(forged, BuiltInKey(KeyRole::SettingsPublic)));
    // A plain write, without the administrators-only access that SaveResponseToFile gives its
    // file. The layout is the same as that of a saved reply: two spaces of indent, and text
    // outside ASCII kept.
    WriteFile(UpdatesInfoPath(), forged.dump(2, ' ', false));
  }
  std::shared_ptr<TestSources> sources_ = std::make_shared<TestSources>();
  std::shared_ptr<TestSteps> steps_ = std::make_shared<TestSteps>();
  // Declared last because it is built from sources_ and steps_, which must exist by then.
  UpdaterImpl updater_{sources_, steps_};
};

// One reply and the decision expected from it. The failure is thrown only when reply is empty or
// reachable is false; the default is a refused connection, error 7. An empty remote means the
// remote version is not checked.
struct ReplyCase {
  const char* name;
  std::optional<ordered_json> reply;
  bool reachable;
  bool expected;
  const char* logged;           // a line that holds this text
  const wchar_t* remote = L"";  // the remote version afterwards, when one was read
  std::function<void()> failure = [] { throw http::connection_error(7, "Couldn't connect to server", ""); };
};

class ReplyTest : public UpdaterTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, DecidesFromTheReply) {
  sources_->reply = GetParam().reply;
  sources_->reachable = GetParam().reachable;
  sources_->failure = GetParam().failure;
  EXPECT_EQ(updater_.IsNewVersionAvailable(false), GetParam().expected);
  // Exactly one line may hold the text, so a message that is logged twice fails the case too.
  EXPECT_EQ(LogLines(GetParam().logged).size(), 1u) << GetParam().logged;
  EXPECT_EQ(LogLines("New version available -> ").at(0),
            std::string("New version available -> ") + (GetParam().expected ? "yes" : "no"));
  if (*GetParam().remote) {
    EXPECT_EQ(updater_.RemoteVersion().ToWString(), GetParam().remote);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTest,
    ::testing::Values(
        ReplyCase{"Newer", Reply(Version(20, 0, 10, 3188)), true, true, "New version is 20.0.10.3188",
                  L"20.0.10.3188"},
        ReplyCase{"Same", Reply(Version(20, 0, 10, 3187)), true, false,
                  "No newer version, local 20.0.10.3187 remote 20.0.10.3187", L"20.0.10.3187"},
        ReplyCase{"Older", Reply(Version(20, 0, 10, 3186)), true, false,
                  "Check for updates failed, version mismatch, local 20.0.10.3187 remote 20.0.10.3186",
                  L"20.0.10.3186"},
        ReplyCase{"BooleansAndFractions", Reply(Version(20.9, true, false, 0)), true, true,
                  "New version is 20.1.0.0", L"20.1.0.0"},
        ReplyCase{"TextMember", Reply(Version("21", 0, 0, 0)), true, false, "is not a version field"},
        ReplyCase{"NegativeFraction", Reply(Version(-1.5, 0, 0, 0)), true, false, "is not a version field"},
        ReplyCase{"LargestField", Reply(Version(20, 0, 65535, 0)), true, true, "New version is 20.0.65535.0",
                  L"20.0.65535.0"},
        ReplyCase{"FieldNoVersionRecordHolds", Reply(Version(20, 0, 65536, 0)), true, false,
                  "version member is not a version field (0 to 65535): 65536"},
        ReplyCase{"NotAnObject", ordered_json::array({1, 2}), true, false, "New version available -> no"},
        ReplyCase{
            "FakeLink", Reply(Version(21, 0, 0, 0), "fake"), true, false,
            "Failed to detect connection to \"\". Error: 3 URL using bad/illegal format or missing URL"},
        ReplyCase{"LinkWithALineBreak", Reply(Version(21, 0, 0, 0), "https://dl.test/\n[E] forged"), false,
                  false, "Failed to detect connection to \"https://dl.test/\\n[E] forged\""},
        ReplyCase{"Unreachable", Reply(Version(21, 0, 0, 0)), false, false,
                  "IsNewVersionAvailable failed. Failed to detect connection to "
                  "\"https://dl.test/Quorvel20.exe\". Error: 7 Couldn't connect to server"},
        ReplyCase{"LinkAnswersWithAnError", Reply(Version(21, 0, 0, 0)), false, false,
                  "IsNewVersionAvailable failed. Failed to detect connection to "
                  "\"https://dl.test/Quorvel20.exe\". Error: 404 HTTP Error 404 (Not Found)",
                  L"", [] { throw http::server_error(404, "", "https://dl.test/Quorvel20.exe"); }},
        ReplyCase{"ConnectionTestFailsOtherwise", Reply(Version(21, 0, 0, 0)), false, false,
                  "IsNewVersionAvailable failed. Failed to detect connection to "
                  "\"https://dl.test/Quorvel20.exe\". Error: no route",
                  L"", [] { throw std::runtime_error("no route"); }},
        ReplyCase{"NoService", std::nullopt, true, false,
                  "Request_CheckForUpdates failed. Error 7 Couldn't connect to server"},
        ReplyCase{
            "ServiceAnswersWithAnError", std::nullopt, true, false,
            "Request_CheckForUpdates failed. Error 503 HTTP Error 503 (Service Temporarily Unavailable)", L"",
            [] { throw http::server_error(503, "", "https://download.corvanel.example/quorvel20/"); }},
        ReplyCase{"ServiceFailsOtherwise", std::nullopt, true, false,
                  "Request_CheckForUpdates failed. bad reply", L"",
                  [] { throw std::runtime_error("bad reply"); }}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST_F(UpdaterTest, AsksWithTheRunsLinkOrTheServersRoot) {
  sources_->reply = Reply(Version(21, 0, 0, 0));
  EXPECT_TRUE(updater_.IsNewVersionAvailable(false));
  EXPECT_EQ(sources_->askedLink, "") << "the request asks with the build's module server root";
  // The link from the reply is tried before the answer is yes, and tried once.
  EXPECT_EQ(sources_->testedUrls, std::vector<std::string>{"https://dl.test/Quorvel20.exe"});
  EXPECT_EQ(updater_.DownloadLink(), L"https://dl.test/Quorvel20.exe");

  auto other = std::make_shared<TestSources>();
  // A download_link parameter of the run is handed to the request as it stands; without one the
  // request gets an empty link.
  other->downloadLink = L"https://mirror.test/";
  UpdaterImpl second(other, steps_);
  second.IsNewVersionAvailable(false);
  EXPECT_EQ(other->askedLink, "https://mirror.test/");
}

TEST_F(UpdaterTest, NoUpdateStopsTheCheckUnlessItAlreadySaidYes) {
  ASSERT_TRUE(RegistryWrapper::SaveIntEx(GetInstallationRegistryKey().c_str(), L"NoUpdate", 1));
  sources_->reply = Reply(Version(21, 0, 0, 0));
  // With NoUpdate set the service is not even asked, although a newer version is waiting there.
  EXPECT_FALSE(updater_.IsNewVersionAvailable(false));
  EXPECT_EQ(LogLines("Installer Update disabled!").size(), 1u);
  EXPECT_EQ(sources_->requests, 0);

  ASSERT_TRUE(RegistryWrapper::SaveIntEx(GetInstallationRegistryKey().c_str(), L"NoUpdate", 0));
  EXPECT_TRUE(updater_.IsNewVersionAvailable(false));
  // The updater has said yes by now. Setting NoUpdate again and taking the reply away shows that
  // the later call with true repeats that answer: it neither obeys the value nor sends a second
  // request.
  ASSERT_TRUE(RegistryWrapper::SaveIntEx(GetInstallationRegistryKey().c_str(), L"NoUpdate", 1));
  sources_->reply.reset();
  EXPECT_TRUE(updater_.IsNewVersionAvailable(true));
  EXPECT_EQ(sources_->requests, 1);
}

TEST_F(UpdaterTest, PublishersCountOnlyFromAVerifiedService) {
  ordered_json reply = Reply(Version(21, 0, 0, 0));
  // One readable entry and two bad ones: a number, and Base64 of something that was never
  // encrypted. The bad ones are counted in one line and do not keep the good one from being added.
  reply["publishers"] = {EncryptedPublisher("CN=Reply Publisher \xC3\xA9"), 17,
                         Base64Encode("not encrypted")};
  sources_->reply = reply;
  sources_->verifyPeer = false;
  // Turning the certificate check off does not stop the update itself; only the publishers are
  // dropped.
  EXPECT_TRUE(updater_.IsNewVersionAvailable(false));
  EXPECT_FALSE(TrustedPublishers::Contains(L"CN=Reply Publisher \u00E9"));
  EXPECT_EQ(LogLines("AddPublishers. The reply's publishers are ignored").size(), 1u);

  // A new updater starts without the first one's reply, while the list of trusted publishers and
  // the log are shared by both.
  UpdaterImpl verified(sources_, steps_);
  sources_->verifyPeer = true;
  EXPECT_TRUE(verified.IsNewVersionAvailable(false));
  EXPECT_TRUE(TrustedPublishers::Contains(L"CN=Reply Publisher \u00E9"));
  EXPECT_EQ(LogLines("AddPublishers. 2 publishers could not be read").size(), 1u)
      << "one line counts the bad elements";
  EXPECT_EQ(LogLines("AddPublishers. ").size(), 2u) << "the count, and the skip above";
  EXPECT_EQ(verified.DownloadLink(), L"https://dl.test/Quorvel20.exe");
}

TEST_F(UpdaterTest, AHugePublisherListIsReadOnlyToItsCap) {
  ordered_json reply = Reply(Version(21, 0, 0, 0));
  // The reference points into reply, whose members ordered_json keeps in a vector. Adding another
  // member to reply would leave it dangling, and it must not be used once reply has been moved
  // from.
  ordered_json& publishers = reply["publishers"] = ordered_json::array();
  publishers.push_back(EncryptedPublisher("CN=First Publisher"));
  for (int i = 0; i < 200000; ++i) publishers.push_back(i);
  publishers.push_back(EncryptedPublisher("CN=Publisher Past The Cap"));
  sources_->reply = std::move(reply);
  sources_->verifyPeer = true;
  EXPECT_TRUE(updater_.IsNewVersionAvailable(false));
  EXPECT_TRUE(TrustedPublishers::Contains(L"CN=First Publisher"));
  EXPECT_FALSE(TrustedPublishers::Contains(L"CN=Publisher Past The Cap"));
  // The list has 1 + 200000 + 1 = 200002 entries. The first 64 are the readable publisher and 63
  // numbers, which gives the 63 unreadable ones of the next check; the last entry lies past the
  // cap and is not looked at.
  EXPECT_EQ(LogLines("AddPublishers. Only the first 64 of 200002 publishers are read").size(), 1u);
  EXPECT_EQ(LogLines("AddPublishers. 63 publishers could not be read").size(), 1u);
  EXPECT_EQ(LogLines("AddPublishers. ").size(), 2u);
}

// A reply that ended on a plain http leg (a redirect, or a link without https) names no publishers,
// whatever the verification setting says.
TEST_F(UpdaterTest, PublishersCountOnlyFromAReplyThatCameOverHttps) {
  ordered_json reply = Reply(Version(21, 0, 0, 0));
  reply["publishers"] = {EncryptedPublisher("CN=Clear Publisher")};
  sources_->reply = reply;
  // An empty url counts as not https, the same as a plain http one in either case of letters.
  for (const char* url : {"http://service.test/api/v1/products/info", "HTTP://service.test/", ""}) {
    SCOPED_TRACE(url);
    sources_->replyUrl = url;
    UpdaterImpl updater(sources_, steps_);
    EXPECT_TRUE(updater.IsNewVersionAvailable(false));
    EXPECT_FALSE(TrustedPublishers::Contains(L"CN=Clear Publisher"));
    // The hand-over must not bring the publishers back: they are written as null, so the next
    // process finds none in the file.
    updater.SaveResponseToFile();
    EXPECT_TRUE(
        ordered_json::parse(*winsim::hostfile::Read(Host(UpdatesInfoPath())))["publishers"].is_null());
  }
  // The scheme is compared without regard to case, so the capital form is accepted here just as it
  // was refused for http above.
  sources_->replyUrl = "HTTPS://service.test/";
  UpdaterImpl updater(sources_, steps_);
  EXPECT_TRUE(updater.IsNewVersionAvailable(false));
  EXPECT_TRUE(TrustedPublishers::Contains(L"CN=Clear Publisher"));
}

TEST_F(UpdaterTest, SavedReplyIsWrittenAsLaidOutAndOnlyAdministratorsMayChangeIt) {
  sources_->reply = Reply(Version(21, 0, 0, 0));
  ASSERT_TRUE(updater_.IsNewVersionAvailable(false));
  updater_.SaveResponseToFile();
  // The second save has to replace the first file and leave the same layout; the text below allows
  // for one signature member only.
  updater_.SaveResponseToFile();
  const std::wstring path = UpdatesInfoPath();
  EXPECT_EQ(path, L"C:\\ProgramData\\Quorvel 20\\Installation\\updates-info.json");
  const std::string text = *winsim::hostfile::Read(Host(path));
  const auto document = ordered_json::parse(text);
  const std::string signature = document.at("signature").get<std::string>();
  // The signature is taken from the file itself, so this compares the layout and not the
  // signature's value: members in the reply's order, then publishers, null when there are none,
  // and the signature last.
  EXPECT_EQ(
      text,
      "{\n  \"downloadLink\": \"https://dl.test/Quorvel20.exe\",\n  \"version\": {\n    \"major\": 21,\n"
      "    \"minor\": 0,\n    \"build\": 0,\n    \"revision\": 0\n  },\n  \"note\": \"d\xC3\xA9j\xC3\xA0\",\n"
      "  \"publishers\": null,\n  \"signature\": \"" +
          signature + "\"\n}");
  EXPECT_TRUE(OnlyAdministratorsCanChange(path));
}

TEST_F(UpdaterTest, NextProcessTakesTheSavedReplyOnceAndItsPublishers) {
  ordered_json reply = Reply(Version(21, 0, 0, 0));
  reply["publishers"] = {EncryptedPublisher("CN=Saved Publisher")};
  sources_->reply = reply;
  ASSERT_TRUE(updater_.IsNewVersionAvailable(false));
  updater_.SaveResponseToFile();

  // These sources have no reply, so the yes below can only come from the file that the first
  // updater saved.
  auto next = std::make_shared<TestSources>();
  UpdaterImpl nextUpdater(next, steps_);
  EXPECT_TRUE(nextUpdater.IsNewVersionAvailable(true));
  EXPECT_EQ(next->requests, 0);
  // A saved reply serves one run. If it stayed, later runs would go on deciding from an old
  // answer.
  EXPECT_FALSE(winsim::hostfile::Read(Host(UpdatesInfoPath())).has_value()) << "the saved reply is deleted";
  EXPECT_TRUE(TrustedPublishers::Contains(L"CN=Saved Publisher"));
}

TEST_F(UpdaterTest, AForgedReplyFileOthersCouldWriteGivesNoPublishers) {
  ASSERT_NO_FATAL_FAILURE(PlantSignedReply("CN=Planted Publisher"));

  // The forged version is still believed, and no request is made; who may change the file decides
  // only whether its publishers count.
  EXPECT_TRUE(updater_.IsNewVersionAvailable(true));
  EXPECT_EQ(sources_->requests, 0);
  EXPECT_FALSE(TrustedPublishers::Contains(L"CN=Planted Publisher"));
}

// The list that lets a saved reply name publishers is the one of the file read. A user who swaps the folder
// for a junction to a file only administrators may change, just after the reader opened the folder, gains
// nothing by it.
TEST_F(UpdaterTest, PublishersCountOnlyForTheListOfTheFileRead) {
  ASSERT_NO_FATAL_FAILURE(PlantSignedReply("CN=Planted Publisher"));
  std::filesystem::create_directories(Host(L"C:\\ProgramData\\Elsewhere"));
  // Only the access of this file matters, not its content: it is what a check made by path would
  // find after the swap, and it would wrongly vouch for the planted reply.
  FSUtilBase::WriteFileAtomic(L"C:\\ProgramData\\Elsewhere\\updates-info.json", "{}",
                              FSUtilBase::FileAccess::AdministratorsOnly);
  // The trap swaps the folder for a link to Elsewhere once it has been opened. The reader then
  // holds the planted file while the path already leads to the other one.
  SetSetting("/traps/swapForLink", R"([{"folder":"C:\\ProgramData\\Quorvel 20\\Installation",)"
                                   R"("target":"C:\\ProgramData\\Elsewhere"}])");

  EXPECT_TRUE(updater_.IsNewVersionAvailable(true));
  EXPECT_EQ(sources_->requests, 0);
  // The moved folder proves that the swap took place; without this the test would also pass if the
  // trap had never sprung.
  ASSERT_TRUE(std::filesystem::exists(Host(L"C:\\ProgramData\\Quorvel 20\\Installation").string() + ".moved"))
      << "the folder was swapped after it was opened";
  EXPECT_FALSE(TrustedPublishers::Contains(L"CN=Planted Publisher"));
}

TEST_F(UpdaterTest, PublishersOfAnUnverifiedReplyAreNotHandedOn) {
  ordered_json reply = Reply(Version(21, 0, 0, 0));
  reply["publishers"] = {EncryptedPublisher("CN=Unverified Publisher")};
  sources_->reply = reply;
  sources_->verifyPeer = false;
  ASSERT_TRUE(updater_.IsNewVersionAvailable(false));
  updater_.SaveResponseToFile();
  // The publishers are dropped at the save, because the file does not tell the next process that
  // the service was unverified.
  EXPECT_TRUE(ordered_json::parse(*winsim::hostfile::Read(Host(UpdatesInfoPath())))["publishers"].is_null());

  UpdaterImpl nextUpdater(std::make_shared<TestSources>(), steps_);
  EXPECT_TRUE(nextUpdater.IsNewVersionAvailable(true));
  EXPECT_FALSE(TrustedPublishers::Contains(L"CN=Unverified Publisher"));
}

TEST_F(UpdaterTest, TamperedSavedReplyIsDeletedAndTheServiceAsked) {
  sources_->reply = Reply(Version(21, 0, 0, 0));
  ASSERT_TRUE(updater_.IsNewVersionAvailable(false));
  updater_.SaveResponseToFile();
  std::string bytes = *winsim::hostfile::Read(Host(UpdatesInfoPath()));
  // The first "21" in the text is the major version, which becomes 99 while the signature stays as
  // it was. If the file were taken, 99 would be newer and the answer yes.
  bytes.replace(bytes.find("21"), 2, "99");
  winsim::hostfile::WriteAtomic(Host(UpdatesInfoPath()), bytes);

  auto next = std::make_shared<TestSources>();
  // The service offers the local version itself, so the answer no shows that the reply came from
  // there and not from the altered file.
  next->reply = Reply(Version(20, 0, 10, 3187));
  UpdaterImpl nextUpdater(next, steps_);
  EXPECT_FALSE(nextUpdater.IsNewVersionAvailable(true));
  EXPECT_EQ(next->requests, 1);
  EXPECT_FALSE(winsim::hostfile::Read(Host(UpdatesInfoPath())).has_value());

  // A file that is not JSON at all is treated like one with a wrong signature: it is deleted and
  // the service is asked again, which makes the second request on the same sources.
  winsim::hostfile::WriteAtomic(Host(UpdatesInfoPath()), "not json");
  UpdaterImpl third(next, steps_);
  EXPECT_FALSE(third.IsNewVersionAvailable(true));
  EXPECT_EQ(next->requests, 2);
  EXPECT_FALSE(winsim::hostfile::Read(Host(UpdatesInfoPath())).has_value());
}

TEST_F(UpdaterTest, TheSelfUpdateStepsGetTheirArgumentsAndTheCancelReachesTheRunningDownload) {
  EXPECT_EQ(updater_.UpdateInstaller_Prepare(L"/installer-update"), InstallerExitCode::Success);
  EXPECT_EQ(updater_.UpdateInstaller_Downloading(L"/quiet"), InstallerExitCode::DownloadInstallerSuccess);
  EXPECT_EQ(updater_.UpdateInstaller_Installing(L""), InstallerExitCode::RunNewInstallerSuccess);
  EXPECT_EQ(steps_->calls,
            (std::vector<std::wstring>{L"prepare /installer-update", L"download /quiet", L"finish "}));

  updater_.CancelDownload();  // no download yet: nothing to reach
  winsim::testing::TestHttpServer server;
  server.Serve("/Quorvel20.exe", "MZ");
  auto downloader = std::make_shared<Downloader>(server.Url("/Quorvel20.exe"), nullptr, nullptr);
  downloader->SetDestination(L"C:\\dl\\Quorvel20.exe");
  updater_.SetDownloader(downloader);
  // The cancel arrives before the download has started and must not be lost: Download, called
  // afterwards, ends with cancel_error.
  updater_.CancelDownload();
  EXPECT_THROW(downloader->Download(), http::cancel_error);
  downloader.reset();
  updater_.CancelDownload();  // the download has ended: nothing happens
}

class HostileSavedReply : public UpdaterTest,
                          public ::testing::WithParamInterface<winsim::testing::HostileFile> {};

// Whatever stands in the saved reply's place is not taken: the service is asked.
TEST_P(HostileSavedReply, IsNotTakenAndTheServiceIsAsked) {
  sources_->reply = Reply(Version(21, 0, 0, 0));
  ASSERT_TRUE(updater_.IsNewVersionAvailable(false));
  updater_.SaveResponseToFile();
  // The genuine bytes are a correctly signed reply for version 21. If the hostile file were read
  // as the saved reply, the answer would be yes.
  const std::string genuine = winsim::hostfile::Read(Host(UpdatesInfoPath())).value_or("");
  ASSERT_FALSE(genuine.empty());
  winsim::testing::MakeHostileFile(GetParam(), Host(UpdatesInfoPath()), 1u << 20, genuine);
  // The path is empty for the kinds of file that have nothing outside the folder; the last check
  // is skipped for them.
  const std::filesystem::path outside =
      winsim::testing::HostileOutsideFile(GetParam(), Host(UpdatesInfoPath()));
  // Set after the save, so that it is the next updater's opening of the folder that springs the
  // trap.
  if (GetParam() == winsim::testing::HostileFile::SwappedFolder)
    SetSetting("/traps/swapForLink", winsim::testing::SwapFolderTrap(UpdatesInfoPath()));

  auto next = std::make_shared<TestSources>();
  next->reply = Reply(Version(20, 0, 10, 3187));
  UpdaterImpl nextUpdater(next, steps_);
  EXPECT_FALSE(nextUpdater.IsNewVersionAvailable(true));
  EXPECT_EQ(next->requests, 1);
  // The saved reply's deletion reaches nothing a link leads to.
  if (!outside.empty()) {
    // The bytes outside must be unchanged: removing the entry in the saved reply's place must not
    // go through a link to its target.
    EXPECT_EQ(winsim::hostfile::Read(outside), genuine);
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileSavedReply, ::testing::ValuesIn(winsim::testing::HostileFiles()),
                         winsim::testing::HostileFileName);

}  // namespace
}  // namespace TrelisInstaller
