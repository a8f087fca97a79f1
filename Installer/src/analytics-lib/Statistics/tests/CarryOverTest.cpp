// What a run posts and leaves in installation-log.json, for each backup an
// earlier run left and each answer of the service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/sync.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "SetupLogServer.h"
#include "Statistics/BackupFile.h"
#include "Statistics/IStatist.h"
#include "Statistics/Sender.h"
#include "log/Log.h"
#include "log/testing/LogCapture.h"

namespace AnalyticsLib {
namespace {

using ::testing::HasSubstr;

constexpr wchar_t kFolder[] = L"C:\\ProgramData\\Quorvel 20\\Installation";
constexpr char kTwo[] = R"([{"setup":{"run":1}},{"setup":{"run":2}}])";

class CarryOverTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    server_ = std::make_unique<analytics_test::SetupLogServer>();
  }

  std::filesystem::path Backup() const { return Host(BackupFilePath(kFolder)); }
  std::string BackupText() const { return winsim::hostfile::Read(Backup()).value_or("<none>"); }
  void SetSend(DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20\\Statistics", 0, nullptr, 0,
                              KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"send", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }
  // The "setup" members that tell the documents apart: the earlier runs' "run", else "new".
  static std::vector<std::string> Runs(const std::string& text) {
    std::vector<std::string> runs;
    for (const auto& document : Json::parse(text)) {
      const Json& setup = document.at("setup");
      runs.push_back(setup.contains("run") ? std::to_string(setup["run"].get<int>()) : "new");
    }
    return runs;
  }

  std::shared_ptr<http::Settings> settings_ = std::make_shared<analytics_test::PlainSettings>();
  std::unique_ptr<analytics_test::SetupLogServer> server_;
};

enum class Answer { Ok, NoContent, ServerError, Refused, SendingOff };

TEST_F(CarryOverTest, EachBackupWithEachAnswer) {
  const struct {
    const char* name;
    const char* text;  // nullptr: no file
    std::vector<std::string> kept;
    bool damaged;
  } backups[] = {
      {"none", nullptr, {}, false},
      {"two documents", kTwo, {"1", "2"}, false},
      {"cut off", R"([{"setup":{"run":1}},{"setup":{"ru)", {"1"}, true},
      {"an object", R"({"setup":{"run":1}})", {}, true},
  };
  const struct {
    Answer answer;
    const char* logLine;  // nullptr: no Warning or Error line
  } answers[] = {
      {Answer::Ok, nullptr},
      {Answer::NoContent, nullptr},
      {Answer::ServerError, "Failed to send installation-log.json content. ServerError:500 Message: busy"},
      {Answer::Refused, "Failed to send installation-log.json content. ConnectionError:"},
      {Answer::SendingOff, "Sending of statistic is disabled"},
  };
  for (const auto& backup : backups) {
    for (const auto& a : answers) {
      const std::string name = std::string(backup.name) + " / " + std::to_string(static_cast<int>(a.answer));
      std::filesystem::remove_all(Host(std::wstring(kFolder) + L"\\logs"));
      if (backup.text) WriteFile(BackupFilePath(kFolder), backup.text);
      const size_t before = server_->Posts().size();
      SetSend(a.answer == Answer::SendingOff ? 0 : 5);
      server_->Answer(a.answer == Answer::NoContent     ? 204
                      : a.answer == Answer::ServerError ? 500
                                                        : 200,
                      a.answer == Answer::ServerError ? "busy" : "");
      if (a.answer == Answer::Refused) server_->Refuse();
      LogCapture log(Log::Level::Info);

      const auto recorder = CreateStatistImpl(L"quorvel", L"Quorvel 20", L"");
      const bool sent = recorder->Send(settings_);

      std::vector<std::string> expected = backup.kept;
      expected.push_back("new");
      EXPECT_EQ(sent, a.answer == Answer::Ok) << name;
      const auto posts = server_->Posts();
      const bool posted = a.answer != Answer::Refused && a.answer != Answer::SendingOff;
      ASSERT_EQ(posts.size(), before + (posted ? 1u : 0u)) << name;
      if (posted) {
        EXPECT_EQ(Runs(posts.back()), expected) << name;
      }
      if (a.answer == Answer::Ok) {
        EXPECT_FALSE(std::filesystem::exists(Backup())) << name;
      } else {
        EXPECT_EQ(Runs(BackupText()), expected) << name;
      }
      EXPECT_EQ(std::filesystem::exists(Host(BackupFilePath(kFolder) + L".damaged")), backup.damaged) << name;
      if (a.logLine) {
        EXPECT_THAT(log.Text(), HasSubstr(a.logLine)) << name;
      }
      const bool failed = a.answer == Answer::ServerError || a.answer == Answer::Refused;
      EXPECT_EQ(log.Count("[E]"), (failed ? 1u : 0u) + (backup.damaged ? 1u : 0u)) << name << "\n"
                                                                                   << log.Text();
    }
  }
}

TEST_F(CarryOverTest, DetailedRunsKeepWhatWasDeliveredBesideTheLog) {
  LogCapture log(Log::Level::Debug);
  LOG_ANAL(Info) << "run starts";
  const std::wstring copy = GetBackupFileName();
  ASSERT_THAT(winsim::ToUtf8(copy), ::testing::EndsWith("_stat.json"));

  // No backup: the delivered content is written compact, although the post was indented.
  auto recorder = CreateStatistImpl(L"quorvel", L"Quorvel 20", L"");
  ASSERT_TRUE(recorder->Send(settings_));
  const std::string posted = server_->Posts().at(0);
  EXPECT_EQ(posted.substr(0, 4), "[\n\t{");
  const std::string kept = *winsim::hostfile::Read(Host(copy));
  EXPECT_EQ(kept, Json::parse(posted).dump());

  // A backup: its documents go with the run's, and the delivered content
  // replaces the copy beside the log.
  WriteFile(BackupFilePath(kFolder), kTwo);
  recorder = CreateStatistImpl(L"quorvel", L"Quorvel 20", L"");
  ASSERT_TRUE(recorder->Send(settings_));
  EXPECT_EQ(Runs(server_->Posts().at(1)), (std::vector<std::string>{"1", "2", "new"}));
  EXPECT_EQ(*winsim::hostfile::Read(Host(copy)), Json::parse(server_->Posts().at(1)).dump());
  EXPECT_FALSE(std::filesystem::exists(Backup()));
  EXPECT_THAT(log.Text(), HasSubstr("Backup statistics to "));
}

TEST_F(CarryOverTest, BackupKeepsTheNewestDocumentsAndReplacesALink) {
  server_->Answer(500);
  Json many = Json::array();
  for (int run = 1; run <= 60; ++run) many.push_back(Json{{"setup", Json{{"run", run}}}});
  WriteFile(BackupFilePath(kFolder), many.dump());
  LogCapture log(Log::Level::Info);
  EXPECT_FALSE(CreateStatistImpl(L"quorvel", L"Quorvel 20", L"")->Send(settings_));
  // The oldest are dropped before the post: what is sent is what the backup keeps.
  const auto posted = Runs(server_->Posts().at(0));
  ASSERT_EQ(posted.size(), kMaxKeptDocuments);
  EXPECT_EQ(posted.front(), "12");
  EXPECT_EQ(posted.back(), "new");
  EXPECT_EQ(Runs(BackupText()), posted);
  EXPECT_EQ(log.Count("11 older dropped"), 1u) << log.Text();

  // A link planted at the backup's place is replaced, its target untouched.
  WriteFile(L"C:\\Users\\User\\target.txt", "mine");
  std::filesystem::remove(Backup());
  ASSERT_TRUE(CreateSymbolicLinkW(BackupFilePath(kFolder).c_str(), L"C:\\Users\\User\\target.txt", 0));
  WriteJsonFile(Json::array({1}), BackupFilePath(kFolder));
  EXPECT_FALSE(std::filesystem::is_symlink(Backup()));
  EXPECT_EQ(BackupText(), "[1]");
  EXPECT_EQ(*winsim::hostfile::Read(Host(L"C:\\Users\\User\\target.txt")), "mine");

  // A log folder linked to a system folder is not written into.
  const std::filesystem::path logs = Backup().parent_path();
  std::filesystem::remove_all(logs);
  std::filesystem::create_directories(Host(L"C:\\Windows\\System32"));
  const auto before =
      std::distance(std::filesystem::recursive_directory_iterator(Host(L"C:\\Windows\\System32")), {});
  std::filesystem::create_directory_symlink(Host(L"C:\\Windows\\System32"), logs);
  WriteJsonFile(Json::array({2}), BackupFilePath(kFolder));
  EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(Host(L"C:\\Windows\\System32")), {}),
            before);
  // Nor is a file of the backup's name deleted there once everything was delivered.
  WriteFile(L"C:\\Windows\\System32\\installation-log.json", "system's");
  StoreBackup(Json::array(), BackupFilePath(kFolder));
  EXPECT_EQ(winsim::hostfile::Read(Host(L"C:\\Windows\\System32\\installation-log.json")), "system's");
}

TEST_F(CarryOverTest, InvalidUtf8IsReplacedAndTheDocumentStillSent) {
  auto recorder = CreateStatistImpl(L"quorvel", L"Quorvel 20", L"");
  recorder->OnClick("welcome", "bad \xFF\xFE byte", "", 0, "", "");
  ASSERT_TRUE(recorder->Send(settings_));
  const Json posted = Json::parse(server_->Posts().at(0));
  EXPECT_EQ(posted[0]["setup"]["event"]["clicks"][0]["src"], "bad \xEF\xBF\xBD\xEF\xBF\xBD byte");
  // The document as the backup holds it, its text replaced, counts as delivered.
  EXPECT_FALSE(std::filesystem::exists(Backup())) << BackupText();
}

// The backup holds the run's document before the post goes out, so that a
// run ended while its request runs leaves it for the next; the delivery then
// takes out what it delivered and leaves what another run added meanwhile.
TEST_F(CarryOverTest, TheBackupHoldsWhatIsPostedUntilItIsDelivered) {
  WriteFile(BackupFilePath(kFolder), kTwo);
  std::string whilePosted;
  server_->Server().OnRequest([&](const winsim::testing::TestHttpServer::Request&) {
    whilePosted = BackupText();
    Json documents = Json::parse(whilePosted);
    documents.push_back(Json{{"setup", Json{{"run", 3}}}});
    WriteFile(BackupFilePath(kFolder), documents.dump());
  });
  ASSERT_TRUE(CreateStatistImpl(L"quorvel", L"Quorvel 20", L"")->Send(settings_));
  EXPECT_EQ(Runs(whilePosted), (std::vector<std::string>{"1", "2", "new"}));
  EXPECT_EQ(Runs(BackupText()), (std::vector<std::string>{"3"}));
}

// Runs in processes of their own, started together, each failing to deliver:
// every run's document stays in the backup, whatever the order in which they
// read and replace it.
TEST_F(CarryOverTest, RunsThatMeetKeepEveryDocument) {
  server_->Answer(500, "busy");
  constexpr int kRuns = 8;
  std::set<std::string> expected;
  for (int round = 0; round < 3; ++round) {
    std::vector<PROCESS_INFORMATION> runs;
    for (int run = 0; run < kRuns; ++run) {
      const std::string tag = "round" + std::to_string(round) + "-run" + std::to_string(run);
      expected.insert(tag);
      std::wstring commandLine =
          L"\"" + winsim::Machine::Current().WindowsPath(ANALYTICS_RUN) + L"\" " + winsim::FromUtf8(tag);
      STARTUPINFOW si{};
      si.cb = sizeof si;
      PROCESS_INFORMATION pi{};
      ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &si, &pi));
      runs.push_back(pi);
    }
    for (const PROCESS_INFORMATION& pi : runs) {
      WaitForSingleObject(pi.hProcess, INFINITE);
      DWORD code = 0;
      GetExitCodeProcess(pi.hProcess, &code);
      EXPECT_EQ(code, 1u) << "the delivery fails";
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
    std::set<std::string> kept;
    for (const auto& document : Json::parse(BackupText()))
      kept.insert(document["setup"]["event"]["clicks"][0]["src"].get<std::string>());
    EXPECT_EQ(kept, expected) << "round " << round;
  }
  EXPECT_EQ(server_->Posts().size(), 3u * kRuns);
}

TEST_F(CarryOverTest, ResendDeliversOnlyWhatEarlierRunsLeft) {
  LogCapture log(Log::Level::Debug);
  EXPECT_FALSE(CreateStatistImpl(L"quorvel", L"Quorvel 20", L"")->Resend(settings_));
  WriteFile(BackupFilePath(kFolder), "[]");
  EXPECT_FALSE(CreateStatistImpl(L"quorvel", L"Quorvel 20", L"")->Resend(settings_));
  EXPECT_TRUE(server_->Posts().empty());
  EXPECT_EQ(log.Count("Resending statistic"), 0u);

  WriteFile(BackupFilePath(kFolder), kTwo);
  EXPECT_TRUE(CreateStatistImpl(L"quorvel", L"Quorvel 20", L"")->Resend(settings_));
  EXPECT_EQ(Runs(server_->Posts().at(0)), (std::vector<std::string>{"1", "2"}));
}

}  // namespace
}  // namespace AnalyticsLib
