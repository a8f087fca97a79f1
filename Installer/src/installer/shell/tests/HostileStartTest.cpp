// A start of the installer on a fresh machine where other users have planted
// hostile files in the places it reads at start: the installed configuration,
// the geo location cache, the analytics backup and the user's settings. Each
// row plants files of several readers together and runs the same command
// line: the run ends with the code of a clean machine, logs an Error naming
// each refused file, and still posts its analytics report. Links at the names
// its log file may take are never written through.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/eventlog.h>
#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/memory.h>
#include <winsim/security.h>
#include <winsim/testing/hostile_files.h>
#include <winsim/testing/owners.h>
#include <winsim/testing/processes.h>
#include <winsim/text.h>

#include <nlohmann/json.hpp>

#include "InstallerRun.h"
#include "SetupLogServer.h"
#include "config/JsonSettingsManager.h"

namespace installer_test {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using winsim::testing::HostileFile;
using winsim::testing::MakeHostileFile;

constexpr wchar_t kAppConfig[] = L"C:\\ProgramData\\Quorvel 20\\Installation\\app-config.json";
constexpr wchar_t kGeoCache[] = L"C:\\ProgramData\\Quorvel 20\\Installation\\installer-cache";
constexpr wchar_t kLogs[] = L"C:\\ProgramData\\Quorvel 20\\Installation\\logs";
constexpr wchar_t kBackup[] = L"C:\\ProgramData\\Quorvel 20\\Installation\\logs\\installation-log.json";
constexpr wchar_t kAppOptions[] =
    L"C:\\Users\\User\\AppData\\Roaming\\Quorvel 20\\settings\\app_options.json";

// What an untrusted installer answers to "/quiet" on a clean machine, after reporting the refusal.
constexpr int kCleanCode = 1;
// The backup's documents a run takes from a damaged file.
constexpr std::size_t kKeptDocuments = 50;
// The identity a planted configuration names.
constexpr char kPlantedId[] = "8E3A6F0B-5D1C-4F27-9A4E-2C71B0D95E13";

void WriteHost(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  winsim::hostfile::WriteAtomic(path, bytes);
}

// Valid JSON `levels` arrays deep.
std::string Nested(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

// An array of `count` documents whose last one is cut off, as a killed write leaves it.
std::string CutOffDocuments(int count, const std::string& document) {
  std::string text = "[";
  text.reserve(static_cast<std::size_t>(count) * (document.size() + 1) + 2);
  for (int i = 0; i < count; ++i) text += document + ",";
  return text + "{";
}

// A file of `bytes` bytes of which none is written.
void Sparse(const fs::path& path, std::uintmax_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream{path};
  fs::resize_file(path, bytes);
}

// A second name at `path` for a file of valid `bytes` outside the user-writable folders.
void HardLinkToOutside(const fs::path& path, const std::string& bytes) {
  const fs::path outside = path.parent_path().parent_path() / ("outside-" + path.filename().string());
  WriteHost(outside, bytes);
  fs::create_directories(path.parent_path());
  fs::create_hard_link(outside, path);
}

// A link a standard user plants at the very name the run's log file takes, "<time>_Quorvel20_<pid>.txt",
// to an administrator-only file: the machine springs it when the run creates its first log file.
class LogNameLinks {
 public:
  LogNameLinks() : victim_(winsim::Machine::Current().HostPath(kVictim)) {
    WriteHost(victim_, kVictimText);
    fs::create_directories(winsim::Machine::Current().HostPath(kLogs));
    const nlohmann::json traps = nlohmann::json::array(
        {{{"folder", winsim::ToUtf8(kLogs)}, {"suffix", ".txt"}, {"target", winsim::ToUtf8(kVictim)}}});
    winsim::Machine::Current().SetSetting("/traps/linkAtNewName", traps.dump());
  }

  // The victim as it was, and the run's log written under the next name of the one it found taken.
  void ExpectNotWrittenThrough() const {
    EXPECT_EQ(ReadHostFile(victim_), kVictimText);
    std::vector<std::string> logs;
    for (const auto& entry : fs::directory_iterator(winsim::Machine::Current().HostPath(kLogs)))
      if (entry.symlink_status().type() == fs::file_type::regular && entry.path().extension() == ".txt")
        logs.push_back(entry.path().filename().string());
    ASSERT_EQ(logs.size(), 1u) << ::testing::PrintToString(logs);
    ASSERT_TRUE(logs[0].ends_with("_1.txt")) << logs[0];
    const fs::path taken = logs[0].substr(0, logs[0].size() - 6) + ".txt";
    EXPECT_TRUE(fs::is_symlink(winsim::Machine::Current().HostPath(kLogs) / taken));
  }

 private:
  static constexpr wchar_t kVictim[] = L"C:\\Windows\\System32\\victim.dll";
  static constexpr char kVictimText[] = "system library";
  fs::path victim_;
};

// A valid file of `bytes` at `path` that the machine's standard user made.
void MadeByTheUser(const fs::path& path, const std::string& bytes) {
  WriteHost(path, bytes);
  const DWORD error = winsim::testing::GiveToTheUser(winsim::Machine::Current().WindowsPath(path));
  if (error != ERROR_SUCCESS) throw std::runtime_error("the owner is not set");
}

// The installed configuration as a standard user may rewrite it (every user may write the file) and sign
// it again: members of another form than the installer writes.
void RewrittenConfiguration(const fs::path& path) {
  const nlohmann::ordered_json configuration = SignedConfiguration();
  nlohmann::ordered_json mutablePart = {
      {"appTrack", 7}, {"downloadParams", {{"download_link", "https://dl.test/a\r\nHost: elsewhere.test"}}}};
  JsonSettingsManager manager;
  if (!manager.Sign(mutablePart, BuildKey("settings.pub.der"))) throw std::runtime_error("not signed");
  nlohmann::ordered_json installed;
  installed["applicationSettings"]["immutable"] = configuration["applicationSettings"]["immutable"];
  installed["applicationSettings"]["mutable"] = std::move(mutablePart);
  WriteHost(path, installed.dump());
}

struct Plant {
  const wchar_t* file;
  void (*make)(const fs::path& path);
};

struct StartCase {
  const char* name;
  std::vector<Plant> plants;
  // The documents of the posted report: the run's own and the backup's, the newest kept ones at most.
  std::size_t posted;
  // Why each planted file is refused, as its Error says; empty: any reason.
  const char* refusal = "";
};

void PrintTo(const StartCase& row, std::ostream* out) {
  *out << row.name;
}

const StartCase kStarts[] = {
    {"Clean", {}, 1},
    {"Deep",
     {{kAppConfig, [](const fs::path& path) { WriteHost(path, Nested(5'000)); }},
      {kAppOptions, [](const fs::path& path) { WriteHost(path, Nested(5'000)); }},
      {kBackup, [](const fs::path& path) { WriteHost(path, Nested(100'000)); }}},
     1},
    {"ManyMembersAndDocuments",
     {{kAppConfig, [](const fs::path& path) { MakeHostileFile(HostileFile::ManyMembers, path, 0); }},
      {kGeoCache, [](const fs::path& path) { WriteHost(path, "\"" + std::string(6'800'000, 'x') + "\""); }},
      {kBackup,
       [](const fs::path& path) {
         WriteHost(path, CutOffDocuments(40'000, R"({"setup":{"event":{"clicks":[]}}})"));
       }}},
     kKeptDocuments},
    {"DeviceAndHardLinks",
     {{kAppConfig, [](const fs::path& path) { MakeHostileFile(HostileFile::LinkToDevice, path, 0); }},
      {kGeoCache, [](const fs::path& path) { MakeHostileFile(HostileFile::LinkToDevice, path, 0); }},
      {kAppOptions, [](const fs::path& path) { HardLinkToOutside(path, "{}"); }},
      {kBackup, [](const fs::path& path) { HardLinkToOutside(path, R"([{"setup":{"event":{}}}])"); }}},
     1},
    {"MadeByAUser",
     {{kAppConfig,
       [](const fs::path& path) {
         MadeByTheUser(path, std::string(R"({"applicationSettings":{"mutable":{"installationID":")") +
                                 kPlantedId + R"("}}})");
       }},
      {kGeoCache, [](const fs::path& path) { MadeByTheUser(path, "location"); }},
      {kBackup, [](const fs::path& path) { MadeByTheUser(path, R"([{"setup":{"event":{}}}])"); }}},
     1,
     "is not owned by an administrator or the system"},
    {"RewrittenByAUser",
     {{kAppConfig, RewrittenConfiguration},
      {kBackup,
       [](const fs::path& path) {
         WriteHost(path, R"([{"setup":{"event":{}}},{"upload":"C:\\Windows\\System32"},7,{"setup":"x"}])");
       }}},
     2,
     "dropped"},
    {"HugeSparse",
     {{kAppConfig, [](const fs::path& path) { MakeHostileFile(HostileFile::Sparse, path, 0); }},
      {kGeoCache, [](const fs::path& path) { Sparse(path, 1'500'000'000); }},
      {kBackup, [](const fs::path& path) { WriteHost(path, CutOffDocuments(200'000, R"({"setup":{}})")); }}},
     kKeptDocuments},
};

class HostileStartTest : public InstallerTest, public ::testing::WithParamInterface<StartCase> {
 protected:
  void TearDown() override {
    winsim::testing::EndOtherProcesses();
    InstallerTest::TearDown();
  }
  // The log records of the run (the backup and the planted links beside them are no log).
  std::vector<std::string> LogRecords() const {
    std::vector<std::string> records;
    for (const auto& entry : fs::directory_iterator(Host(kLogs))) {
      if (entry.path().extension() != ".txt" || entry.is_symlink()) continue;
      std::istringstream text(ReadHostFile(entry.path()));
      for (std::string line; std::getline(text, line);) records.push_back(line);
    }
    return records;
  }
};

TEST_P(HostileStartTest, TheRunEndsAsOnACleanMachineAndReports) {
  const StartCase& row = GetParam();
  analytics_test::SetupLogServer service;
  for (const Plant& plant : row.plants) plant.make(Host(plant.file));
  const LogNameLinks links;

  EXPECT_EQ(WinsimRun(L"\"" + Installer() + L"\" /quiet"), kCleanCode);
  links.ExpectNotWrittenThrough();

  const std::vector<std::string> records = LogRecords();
  EXPECT_THAT(records, Contains(HasSubstr("Finished Quorvel 20 installer")));
  for (const Plant& plant : row.plants)
    EXPECT_THAT(records, Contains(AllOf(StartsWith("[E]"), HasSubstr(winsim::ToUtf8(plant.file)),
                                        HasSubstr(row.refusal))));
  // The service also takes the update check; the report is the array of documents.
  std::vector<nlohmann::json> reports;
  for (const std::string& post : service.Posts()) {
    auto document = nlohmann::json::parse(post);
    if (document.is_array()) reports.push_back(std::move(document));
  }
  ASSERT_EQ(reports.size(), 1u) << ::testing::PrintToString(records);
  ASSERT_EQ(reports[0].size(), row.posted);
  EXPECT_EQ(reports[0].back()["setup"]["event"]["installerError"]["exitCode"], kCleanCode);
  EXPECT_NE(reports[0].back()["setup"]["installation"]["UID"], kPlantedId);
}

class RefusedLogFolderTest : public InstallerTest {};

// A standard user who makes the product's log folder unusable (a file of theirs at its name) gets no log of
// an elevated run into the folder it was started from, their downloads, where the program also stands: the
// run goes on without a log file and says why in the event log.
TEST_F(RefusedLogFolderTest, AnElevatedRunWritesNoLogInTheUsersFolders) {
  const std::wstring downloads = L"C:\\Users\\User\\Downloads";
  fs::create_directories(Host(downloads));
  fs::copy_file(QUORVEL20_EXE, Host(downloads + L"\\Quorvel20.exe"));
  MadeByTheUser(Host(kLogs), "the user's file");
  fs::current_path(Host(downloads));

  EXPECT_EQ(WinsimRun(L"\"" + downloads + L"\\Quorvel20.exe\" /quiet"), kCleanCode);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(Host(downloads))) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"Quorvel20.exe"});
  EXPECT_EQ(ReadHostFile(Host(kLogs)), "the user's file");
  std::vector<std::wstring> said;
  for (const auto& record : winsim::eventlog::ReadRecords())
    if (record.source == L"Quorvel 20 Installer" && record.type == EVENTLOG_WARNING_TYPE)
      said.insert(said.end(), record.strings.begin(), record.strings.end());
  ASSERT_EQ(said.size(), 1u);
  EXPECT_THAT(winsim::ToUtf8(said[0]),
              StartsWith("This elevated run writes no log file: the log folder "
                         "C:\\ProgramData\\Quorvel 20\\Installation\\logs cannot be used ("));
}

INSTANTIATE_TEST_SUITE_P(Starts, HostileStartTest, ::testing::ValuesIn(kStarts),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

}  // namespace
}  // namespace installer_test
