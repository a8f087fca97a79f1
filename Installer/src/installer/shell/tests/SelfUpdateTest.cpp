// The self-update chain through `winsim run`: the scheduled task's check hands
// over to a temporary copy, and the new installer, run alone, replaces the
// installed copy and starts it, against the machine's trust, task store and
// process table.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/msi.h>
#include <winsim/process.h>
#include <winsim/sync.h>
#include <winsim/testing/hostile_documents.h>
#include <winsim/testing/hostile_places.h>
#include <winsim/testing/processes.h>
#include <winsim/text.h>
#include <winsim/trust.h>

#include <nlohmann/json.hpp>

#include "DownloadServer.h"
#include "InstallerRun.h"
#include "ModuleInstalled.h"
#include "SetupLogServer.h"
#include "integration/ProgramsAndFeatures.h"
#include "integration/ScheduledTask.h"
#include "integration/TempFolderMark.h"
#include "requests/UpdateService.h"
#include "security/AdministratorsOnly.h"

namespace installer_test {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kInstalledCopy = L"C:\\ProgramData\\Quorvel 20\\Installation\\Quorvel20.exe";
constexpr const wchar_t* kNewInstaller = L"C:\\new\\Quorvel20.exe";
constexpr const wchar_t* kTask =
    L"C:\\Windows\\System32\\Tasks\\Corvanel Software\\Quorvel 20\\Installer updater";
constexpr const wchar_t* kUpdatesInfo = L"C:\\ProgramData\\Quorvel 20\\Installation\\updates-info.json";
constexpr const wchar_t* kTempCopies = L"C:\\ProgramData\\Quorvel 20\\Installation\\Temp";

// The installer runs started with "/update=", in the order they started, with their exit codes.
std::vector<std::pair<std::wstring, std::optional<DWORD>>> UpdateStarts() {
  std::vector<std::pair<std::wstring, std::optional<DWORD>>> starts;
  for (const auto& start : winsim::process::ListStarts())
    if (start.process.commandLine.find(L"/update=") != std::wstring::npos)
      starts.emplace_back(start.process.commandLine, start.exitCode);
  return starts;
}

class SelfUpdateTest : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    SetLogLevel(L"Debug");
    winsim::trust::AddRoots(*winsim::hostfile::Read(SIGNING_ROOT));
    analytics_ = std::make_unique<analytics_test::SetupLogServer>();
  }
  void TearDown() override {
    winsim::testing::EndOtherProcesses();
    InstallerTest::TearDown();
  }

  // The build's installer at `path` with the version record `version`, signed by the build.
  void PlaceInstaller(const std::wstring& path, const std::string& version, bool sign = true) {
    fs::create_directories(Host(path).parent_path());
    fs::copy_file(QUORVEL20_EXE, Host(path), fs::copy_options::overwrite_existing);
    int code = -1;
    Winsim({"rc", "version", Host(path).string(), version}, &code);
    ASSERT_EQ(code, 0);
    if (sign) winsim::trust::SignFile(Host(path), SIGNING_CERT, SIGNING_KEY, SIGNING_CHAIN);
  }
  // The whole file (an installer of the build is larger than a default read takes).
  std::string Bytes(const std::wstring& path) const {
    return winsim::hostfile::Read(Host(path), 1u << 30).value_or("");
  }
  bool Logged(const std::string& part) const { return LogText().find(part) != std::string::npos; }

  // The command lines of the starts of `image` (compared without case), in order.
  static std::vector<std::wstring> StartsOf(const std::wstring& image) {
    std::vector<std::wstring> lines;
    for (const auto& start : winsim::process::ListStarts())
      if (winsim::EqualsNoCase(start.process.imagePath, image)) lines.push_back(start.process.commandLine);
    return lines;
  }
  // Waits for the process `pid` to end, ending it first when `end`.
  static void WaitForEnd(DWORD pid, bool end) {
    const HANDLE process = OpenProcess(SYNCHRONIZE | (end ? PROCESS_TERMINATE : 0), FALSE, pid);
    if (!process) return;
    if (end) TerminateProcess(process, 0);
    WaitForSingleObject(process, 60000);
    CloseHandle(process);
  }

  // Waits until every program started on the machine, and each one it starts, has ended.
  static void WaitForEveryStart() {
    for (bool waited = true; waited;) {
      waited = false;
      for (const auto& start : winsim::process::ListStarts()) {
        if (start.exitCode) continue;
        const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, start.process.pid);
        if (!process) continue;
        WaitForSingleObject(process, 120000);
        CloseHandle(process);
        waited = true;
      }
    }
  }
  static bool MutexFree() {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Quorvel20 Installer Update Mutex");
    const bool free = GetLastError() != ERROR_ALREADY_EXISTS;
    CloseHandle(mutex);
    return free;
  }

  std::unique_ptr<analytics_test::SetupLogServer> analytics_;
};

// Unsigned copies carry a newer version record than the new installer; a
// link at the copy's place leads to a newer signed installer of the user's.
enum class InstalledCopy { None, Older, Newer, HeldOpen, Unsigned, UnsignedHeldOpen, LinkToNewer };

constexpr const wchar_t* kUsersInstaller = L"C:\\Users\\User\\Downloads\\Quorvel20.exe";

struct FinishCase {
  const char* name;
  InstalledCopy installed;
  bool signedInstaller;
  bool mutexHeld;
  int code;
  // The command line the installed copy is started with after its quoted path; empty: not started.
  const wchar_t* started;
  bool replaced;  // the installed copy is the new installer afterwards
  const char* logged;
};

void PrintTo(const FinishCase& row, std::ostream* out) {
  *out << row.name;
}

const FinishCase kFinishCases[] = {
    {"ReplacesTheInstalledCopyAndStartsIt", InstalledCopy::Older, true, false, 15,
     L" /welcome /no-check-updates", true, "Add task /check-updates to scheduler ..."},
    {"InstallsTheFirstCopy", InstalledCopy::None, true, false, 15, L" /welcome /no-check-updates", true,
     "Starting \"C:\\ProgramData\\Quorvel 20\\Installation\\Quorvel20.exe\" /welcome /no-check-updates"},
    {"KeepsANewerInstalledCopy", InstalledCopy::Newer, true, false, 15, L" /welcome /no-check-updates", false,
     "is newer than this installer 20.0.11.0; it is kept"},
    {"AnInstalledCopyHeldOpenStaysAndIsStillStarted", InstalledCopy::HeldOpen, true, false, 17,
     L" /welcome /no-check-updates", false, "Cannot finish update process"},
    {"AnUnsignedInstallerReplacesNothingAndTheOldCopyIsStarted", InstalledCopy::Older, false, false, 17,
     L" /welcome /no-check-updates", false, "Installer signature is invalid."},
    {"AnotherUpdateHoldsTheLock", InstalledCopy::Older, true, true, 18, L"", false,
     "Update already is in progress"},
    {"AnUnsignedNewerCopyIsReplaced", InstalledCopy::Unsigned, true, false, 15,
     L" /welcome /no-check-updates", true, "Quorvel20.exe is not signed by the publisher; it is deleted"},
    {"AnUnsignedCopyThatCannotBeReplacedIsNeverStarted", InstalledCopy::UnsignedHeldOpen, true, false, 17,
     L"", false,
     "The program C:\\ProgramData\\Quorvel 20\\Installation\\Quorvel20.exe is not signed by the publisher"},
    {"ALinkAtTheCopysPlaceIsNeitherKeptNorFollowed", InstalledCopy::LinkToNewer, true, false, 15,
     L" /welcome /no-check-updates", true,
     "A link stands at C:\\ProgramData\\Quorvel 20\\Installation\\Quorvel20.exe; it is deleted"},
};

class FinishTest : public SelfUpdateTest, public ::testing::WithParamInterface<FinishCase> {};

TEST_P(FinishTest, TheNewInstallerRunAlone) {
  const FinishCase& row = GetParam();
  PlaceInstaller(kNewInstaller, "20.0.11.0", row.signedInstaller);
  const bool notSigned =
      row.installed == InstalledCopy::Unsigned || row.installed == InstalledCopy::UnsignedHeldOpen;
  if (row.installed == InstalledCopy::LinkToNewer) {
    PlaceInstaller(kUsersInstaller, "20.0.12.0");
    fs::create_directories(Host(kInstalledCopy).parent_path());
    ASSERT_TRUE(CreateSymbolicLinkW(kInstalledCopy, kUsersInstaller, 0));
  } else if (row.installed != InstalledCopy::None) {
    PlaceInstaller(kInstalledCopy,
                   row.installed == InstalledCopy::Newer || notSigned ? "20.0.12.0" : "20.0.10.3187",
                   !notSigned);
  }
  const std::string before = Bytes(kInstalledCopy);
  HANDLE held = INVALID_HANDLE_VALUE;
  if (row.installed == InstalledCopy::HeldOpen || row.installed == InstalledCopy::UnsignedHeldOpen)
    held = CreateFileW(kInstalledCopy, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE holder = row.mutexHeld ? HoldMutex(L"Quorvel20 Installer Update Mutex") : nullptr;

  EXPECT_EQ(WinsimRun(L"\"" + std::wstring(kNewInstaller) + L"\" /update=finish"), row.code) << LogText();
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  if (holder) {
    TerminateProcess(holder, 0);
    CloseHandle(holder);
  }
  // The starts of the installed copy: registration and clean-up end by
  // themselves; a start for the user stays on its first page until the user
  // leaves, so it is ended here.
  std::vector<std::wstring> started;
  for (const auto& start : winsim::process::ListStarts()) {
    if (!winsim::EqualsNoCase(start.process.imagePath, kInstalledCopy)) continue;
    const std::wstring& line = start.process.commandLine;
    const bool forUser =
        line.find(L"/CleanupTempFolder") == std::wstring::npos && line.find(L"Server") == std::wstring::npos;
    if (forUser) started.push_back(line);
    WaitForEnd(start.process.pid, forUser);
  }
  EXPECT_TRUE(Logged(row.logged)) << row.logged << "\n" << LogText();

  std::vector<std::wstring> expected;
  if (*row.started) expected.push_back(L"\"" + std::wstring(kInstalledCopy) + L"\"" + row.started);
  EXPECT_EQ(started, expected);
  // A copy not started for the user is not started for the clean-up either.
  if (!*row.started) {
    EXPECT_EQ(StartsOf(kInstalledCopy), std::vector<std::wstring>{});
  }
  if (row.replaced) {
    EXPECT_EQ(Bytes(kInstalledCopy), Bytes(kNewInstaller));
  } else {
    EXPECT_EQ(Bytes(kInstalledCopy), before);
  }
  // The user's installer behind the link was never started.
  EXPECT_EQ(StartsOf(kUsersInstaller), std::vector<std::wstring>{});
  // The task is back, unless the lock kept the run from touching it.
  EXPECT_EQ(fs::exists(Host(kTask)), !row.mutexHeld);
  // The lock is free again.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Quorvel20 Installer Update Mutex");
  EXPECT_NE(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(mutex);
}

INSTANTIATE_TEST_SUITE_P(Cases, FinishTest, ::testing::ValuesIn(kFinishCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The completion ended, as a kill ends it, after the old copy's COM server was unregistered and before
// the new copy is in place: the scheduled checks stay on, and the next scheduled check, run by the
// installed copy, registers it again.
TEST_F(SelfUpdateTest, ACompletionEndedPartWayLeavesTheChecksOnAndTheNextCheckRegistersTheCopy) {
  PlaceInstaller(kNewInstaller, "20.0.11.0");
  PlaceInstaller(kInstalledCopy, "20.0.10.3187");
  ASSERT_EQ(WinsimRun(L"\"" + std::wstring(kInstalledCopy) + L"\" /RegServer"), 0) << LogText();
  ASSERT_TRUE(TrelisInstaller::IsElevationEnabled());
  ASSERT_TRUE(TrelisInstaller::AddTask());
  const std::string before = Bytes(kInstalledCopy);

  SetSetting("/traps/endAtLogLine", "\"Copy current module to\"");
  EXPECT_EQ(WinsimRun(L"\"" + std::wstring(kNewInstaller) + L"\" /update=finish"), 137) << LogText();
  WaitForEveryStart();
  EXPECT_FALSE(Logged("Add task /check-updates to scheduler ...")) << LogText();
  EXPECT_EQ(Bytes(kInstalledCopy), before);
  EXPECT_TRUE(TrelisInstaller::IsTaskEnabled());
  EXPECT_FALSE(TrelisInstaller::IsElevationEnabled());
  EXPECT_TRUE(MutexFree());

  EXPECT_EQ(WinsimRun(L"\"" + std::wstring(kInstalledCopy) + L"\" /check-updates"), 9) << LogText();
  EXPECT_TRUE(Logged("The installer's COM registration is missing; it is registered again")) << LogText();
  EXPECT_TRUE(TrelisInstaller::IsElevationEnabled());
  EXPECT_TRUE(TrelisInstaller::IsTaskEnabled());
}

// The installed copy is open on the user's first page when the new installer completes an update: the
// completion waits for the user's run, then leaves the window, the installed copy and the scheduled checks
// as they are, and the update to a later check.
TEST_F(SelfUpdateTest, ACompletionLeavesTheUsersOpenInstallerRunning) {
  PlaceInstaller(kNewInstaller, "20.0.11.0");
  PlaceInstaller(kInstalledCopy, "20.0.10.3187");
  ASSERT_TRUE(TrelisInstaller::AddTask());
  const std::string before = Bytes(kInstalledCopy);
  auto user = std::async(std::launch::async, [] {
    return WinsimRun(L"\"" + std::wstring(kInstalledCopy) + L"\" /welcome /no-check-updates");
  });
  const EndsTheRun ends;
  const auto ended = [&user] {
    return user.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
  };
  const auto welcome = WaitForWindowWith(kInstalledCopy, "#Next", ended);
  ASSERT_TRUE(welcome.has_value()) << LogText();

  EXPECT_EQ(WinsimRun(L"\"" + std::wstring(kNewInstaller) + L"\" /update=finish"), 18) << LogText();
  EXPECT_TRUE(Logged("Another installation still runs on this machine after 60 s; this run changes nothing"))
      << LogText();
  EXPECT_FALSE(ended());
  EXPECT_TRUE(CanActIn(*welcome, "#Next"));
  EXPECT_EQ(Bytes(kInstalledCopy), before);
  EXPECT_TRUE(TrelisInstaller::IsTaskEnabled());
}

// A run of the installed copy that changes nothing, here a start by COM that no client uses, goes on while
// the new installer completes an update: the completion waits for it to end by itself and then replaces the
// copy. Nothing is ended.
TEST_F(SelfUpdateTest, ACompletionWaitsForARunOfTheCopyThatEndsByItself) {
  PlaceInstaller(kNewInstaller, "20.0.11.0");
  PlaceInstaller(kInstalledCopy, "20.0.10.3187");
  SetSetting("/com/classObjectTimeoutMs", "5000");
  auto server = std::async(std::launch::async,
                           [] { return WinsimRun(L"\"" + std::wstring(kInstalledCopy) + L"\" -Embedding"); });
  const EndsTheRun ends;
  while (!Logged("-Embedding mode ...")) {
    ASSERT_EQ(server.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout) << LogText();
  }

  EXPECT_EQ(WinsimRun(L"\"" + std::wstring(kNewInstaller) + L"\" /update=finish"), 15) << LogText();
  EXPECT_EQ(server.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(Logged("other run(s) of the installed copy to end")) << LogText();
  EXPECT_EQ(Bytes(kInstalledCopy), Bytes(kNewInstaller));
}

// The update service offers 20.0.11.0 at the download server.
class OfferTest : public SelfUpdateTest {
 protected:
  void SetUp() override {
    SelfUpdateTest::SetUp();
    download_.Trust();
    download_.server().Serve("/Quorvel20.exe", "MZ");
    const nlohmann::ordered_json reply = {
        {"downloadLink", "https://" + std::string(DownloadServer::kHost) + "/Quorvel20.exe"},
        {"version", {{"major", 20}, {"minor", 0}, {"build", 11}, {"revision", 0}}}};
    analytics_->Server().Serve("/api/v1/products/info", reply.dump());
    // The update service shares its host with the setup log.
    const std::string url = GetUpdateServiceUrl(false);
    const std::size_t host = url.find("://") + 3;
    SetSetting("/network/endpoints",
               "{\"" + url.substr(host, url.find('/', host) - host) + ":443\": \"127.0.0.1:" +
                   std::to_string(analytics_->Server().Port()) + "\", " + download_.Endpoint() + "}");
  }
  DownloadServer download_;
};

// The command lines of the temporary copies started so far.
std::vector<std::wstring> TemporaryCopies() {
  std::vector<std::wstring> copies;
  for (const auto& start : winsim::process::ListStarts())
    if (start.process.commandLine.find(L"/update=start") != std::wstring::npos)
      copies.push_back(start.process.commandLine);
  return copies;
}

// The folders a step of a chain may have made, "<temporary folder>\<version>\<folder>", on the host.
std::set<fs::path> ChainFolders(const fs::path& temp) {
  std::set<fs::path> folders;
  if (!fs::exists(temp)) return folders;
  for (const auto& version : fs::directory_iterator(temp)) {
    if (!version.is_directory()) continue;
    for (const auto& folder : fs::directory_iterator(version.path()))
      if (folder.is_directory()) folders.insert(folder.path());
  }
  return folders;
}

// The copy refuses the unsigned file at the link, and says so with its exit code. The folders earlier
// chains left go first, and the failed download leaves no folder; the update lock passes from one step to
// the next, so a second check started while the copy asks for the update backs off.
TEST_F(OfferTest, TheScheduledCheckHandsOverToATemporaryCopy) {
  WriteFile(std::wstring(kTempCopies) + L"\\" + TrelisInstaller::kTempFolderMark, "");
  WriteFile(
      std::wstring(kTempCopies) + L"\\20.0.10.3187\\{4C1E0F5A-2B7D-4E3A-9C61-8D2F7A0B5E19}\\Quorvel20.exe",
      "an earlier chain's copy");
  WriteFile(std::wstring(kTempCopies) +
                L"\\20.0.9.1\\{9A0D3B62-71C4-4F85-B2E7-0C6A1D8F3E42}\\Quorvel20.exe.download",
            "an earlier chain's download");
  // A version folder that is a junction to another program's folder goes as a link alone.
  const std::wstring other =
      L"C:\\Program Files\\Other\\{5B2E7C90-3D41-4A6F-8E12-9F0C4D7B6A35}\\Quorvel20.exe";
  WriteFile(other, "another program's");
  ASSERT_TRUE(
      winsim::files::CreateJunction(std::wstring(kTempCopies) + L"\\20.0.8.1", L"C:\\Program Files\\Other"));
  // The server outlives the test's body: what its observer uses is shared with it.
  const auto asked = std::make_shared<std::atomic<int>>(0);
  const auto second = std::make_shared<std::promise<int>>();
  analytics_->Server().OnRequest([asked, second, installer = Installer()](const auto& request) {
    // The second question is the copy's own; the one after it the second check's.
    if (request.target == "/api/v1/products/info" && ++*asked == 2)
      second->set_value(WinsimRun(L"\"" + installer + L"\" /check-updates"));
  });
  EXPECT_EQ(WinsimRun(L"\"" + Installer() + L"\" /check-updates"), 0) << LogText();
  WaitForEveryStart();
  auto secondCode = second->get_future();
  ASSERT_EQ(secondCode.wait_for(std::chrono::seconds(0)), std::future_status::ready) << LogText();
  EXPECT_EQ(secondCode.get(), 18) << LogText();
  // The temporary copy runs from a new folder of its own, with the task's switch.
  const auto copies = TemporaryCopies();
  ASSERT_EQ(copies.size(), 1u) << LogText();
  const std::wstring prefix = L"\"" + std::wstring(kTempCopies) + L"\\20.0.10.3187\\";
  EXPECT_EQ(copies[0].rfind(prefix, 0), 0u) << winsim::ToUtf8(copies[0]);
  const std::wstring suffix = L"\\Quorvel20.exe\" /update=start /installer-update";
  ASSERT_GE(copies[0].size(), suffix.size());
  EXPECT_EQ(copies[0].substr(copies[0].size() - suffix.size()), suffix);
  EXPECT_TRUE(Logged("New version is 20.0.11.0"));
  // The reply saved for the copy served it, and is not left for a later chain.
  EXPECT_TRUE(Logged("Downloading new installer version ..."));
  EXPECT_FALSE(fs::exists(Host(kUpdatesInfo)));
  EXPECT_TRUE(Logged("Installer signature is invalid.")) << LogText();
  for (const auto& start : winsim::process::ListStarts()) {
    if (start.process.commandLine == copies[0]) {
      EXPECT_EQ(start.exitCode, std::optional<DWORD>(17));
    }
    EXPECT_EQ(start.process.commandLine.find(L"/update=finish"), std::wstring::npos);
  }
  // Only the folder the copy ran from is left: nothing removes a running program.
  const std::wstring copy = copies[0].substr(1, copies[0].find(L"\\Quorvel20.exe\"") - 1);
  EXPECT_EQ(ChainFolders(Host(kTempCopies)), std::set<fs::path>{Host(copy)}) << LogText();
  // The elevated copy runs from a folder that standard users cannot change.
  EXPECT_TRUE(OnlyAdministratorsCanChange(copy)) << winsim::ToUtf8(copy);
  EXPECT_EQ(winsim::hostfile::Read(Host(other)), "another program's");
}

// The link trickles a body without end, fast enough for the download floor:
// the windowless copy ends by the download's deadline (3 seconds here) with
// 17 and leaves the update lock free, so that later runs do not end 18.
TEST_F(OfferTest, AnEndlessInstallerDownloadEndsByItsDeadline) {
  using winsim::testing::EndlessBody;
  download_.server().Serve("/Quorvel20.exe", winsim::testing::EndlessReply(EndlessBody::Trickling));
  SetSetting("/network/downloadSeconds", "3");
  EXPECT_EQ(WinsimRun(L"\"" + Installer() + L"\" /check-updates"), 0) << LogText();
  WaitForEveryStart();
  const auto copies = TemporaryCopies();
  ASSERT_EQ(copies.size(), 1u) << LogText();
  for (const auto& start : winsim::process::ListStarts()) {
    if (start.process.commandLine == copies[0]) {
      EXPECT_EQ(start.exitCode, std::optional<DWORD>(17));
    }
  }
  EXPECT_TRUE(Logged("Failed to download installer. Error:28 Curl error:28 Timeout was reached"))
      << LogText();
  EXPECT_TRUE(MutexFree());
}

// The temporary copy's window tells the user why no new installer comes: the
// downloaded installer's signature, not an installation, failed; or nothing
// newer is on offer. The copy then ends with its code.
struct CopyWindowCase {
  const char* name;
  bool newerOffered;
  int code;
  const char* popup;
};

const CopyWindowCase kCopyWindowCases[] = {
    {"UnsignedInstaller", true, 17,
     "The signature of the downloaded installer is invalid. The installer was not updated."},
    {"NothingNewer", false, 9, "You have the latest version"},
};

void PrintTo(const CopyWindowCase& row, std::ostream* out) {
  *out << row.name;
}

class CopyWindowTest : public OfferTest, public ::testing::WithParamInterface<CopyWindowCase> {};

TEST_P(CopyWindowTest, ThePopupSaysWhyNoNewInstallerComes) {
  const CopyWindowCase& row = GetParam();
  if (!row.newerOffered) {
    const nlohmann::ordered_json reply = {
        {"downloadLink", "https://" + std::string(DownloadServer::kHost) + "/Quorvel20.exe"},
        {"version", {{"major", 20}, {"minor", 0}, {"build", 10}, {"revision", 3187}}}};
    analytics_->Server().Serve("/api/v1/products/info", reply.dump());
  }
  auto run =
      std::async(std::launch::async, [this] { return WinsimRun(L"\"" + Installer() + L"\" /update=start"); });
  const EndsTheRun endsTheRun;
  const auto ended = [&run] {
    return run.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
  };
  const auto popup = WaitForWindowWith(Installer(), "#message", ended);
  ASSERT_TRUE(popup.has_value()) << LogText();
  EXPECT_EQ(TextIn(*popup, "message"), std::optional<std::string>(row.popup));
  ClickIn(*popup, "#close");
  ASSERT_EQ(run.wait_for(std::chrono::minutes(2)), std::future_status::ready) << LogText();
  EXPECT_EQ(run.get(), row.code) << LogText();
  for (const auto& start : winsim::process::ListStarts())
    EXPECT_EQ(start.process.commandLine.find(L"/update=finish"), std::wstring::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyWindowTest, ::testing::ValuesIn(kCopyWindowCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OfferTest, ABuildSignedNewerInstallerTakesOverThroughThreeProcesses) {
  // C: the build's installer stamped as the offered version and signed, served at the reply's link.
  PlaceInstaller(kNewInstaller, "20.0.11.0");
  const std::string offered = Bytes(kNewInstaller);
  download_.server().Serve("/Quorvel20.exe", offered);
  // A: the installed copy of this version over an installed Main, as the scheduled task starts it.
  PlaceInstaller(kInstalledCopy, "20.0.10.3187");
  const std::wstring package = L"C:\\packages\\quorvel-20-startup-20.0.10.3187-x64.msi";
  fs::create_directories(Host(package).parent_path());
  fs::copy_file(std::string(QUORVEL_PACKAGES_DIR) + "/quorvel-20-startup-20.0.10.3187-x64.msi",
                Host(package));
  ASSERT_EQ(MsiInstallProductW(package.c_str(), L"ADDLOCAL=ALL REBOOT=ReallySuppress"), ERROR_SUCCESS);

  EXPECT_EQ(WinsimRun(L"\"" + std::wstring(kInstalledCopy) + L"\" /check-updates"), 0) << LogText();
  WaitForEveryStart();

  // A started B from a temporary folder, B started C from a folder of its own, and C ended
  // replaced and started no D.
  const auto chain = UpdateStarts();
  ASSERT_EQ(chain.size(), 2u) << LogText();
  const std::wstring temp = L"\"" + std::wstring(kTempCopies) + L"\\";
  EXPECT_EQ(chain[0].first.rfind(temp + L"20.0.10.3187\\", 0), 0u) << winsim::ToUtf8(chain[0].first);
  EXPECT_NE(chain[0].first.find(L"\\Quorvel20.exe\" /update=start /installer-update"), std::wstring::npos);
  EXPECT_EQ(chain[0].second, std::optional<DWORD>(0)) << LogText();
  EXPECT_EQ(chain[1].first.rfind(temp, 0), 0u) << winsim::ToUtf8(chain[1].first);
  EXPECT_NE(chain[1].first.find(L"\\Quorvel20.exe\" /update=finish"), std::wstring::npos);
  EXPECT_EQ(chain[1].second, std::optional<DWORD>(15)) << LogText();
  for (const std::wstring& line : StartsOf(kInstalledCopy))
    EXPECT_EQ(line.find(L"/no-check-updates"), std::wstring::npos) << winsim::ToUtf8(line);

  // The installed copy is the offered file, the task is back, the lock free,
  // the saved reply and every temporary copy gone.
  EXPECT_EQ(Bytes(kInstalledCopy), offered);
  ASSERT_TRUE(fs::exists(Host(kTask)));
  EXPECT_EQ(Bytes(kTask).find("<Enabled>false"), std::string::npos);
  EXPECT_TRUE(MutexFree());
  EXPECT_FALSE(fs::exists(Host(kUpdatesInfo)));
  EXPECT_FALSE(fs::exists(Host(kTempCopies))) << LogText();

  // The next scheduled check finds the installed copy up to date.
  const std::size_t starts = winsim::process::ListStarts().size();
  EXPECT_EQ(WinsimRun(L"\"" + std::wstring(kInstalledCopy) + L"\" /check-updates"), 9) << LogText();
  WaitForEveryStart();
  const auto after = winsim::process::ListStarts();
  for (std::size_t i = starts; i < after.size(); ++i)
    EXPECT_EQ(after[i].process.commandLine.find(L"/update="), std::wstring::npos);
}

TEST_F(OfferTest, APlainStartHandsOverWithTheWelcomeAndItsVersion) {
  EXPECT_EQ(WinsimRun(L"\"" + Installer() + L"\""), 0) << LogText();
  const auto copies = TemporaryCopies();
  ASSERT_EQ(copies.size(), 1u) << LogText();
  const std::wstring suffix = L"\\Quorvel20.exe\" /update=start /welcome /from-version=20.0.10.3187";
  ASSERT_GE(copies[0].size(), suffix.size());
  EXPECT_EQ(copies[0].substr(copies[0].size() - suffix.size()), suffix);
}

TEST_F(OfferTest, ABusyUpdateKeepsItsReplyAndNothingIsCopied) {
  HANDLE holder = HoldMutex(L"Quorvel20 Installer Update Mutex");
  EXPECT_EQ(WinsimRun(L"\"" + Installer() + L"\" /check-updates"), 18) << LogText();
  TerminateProcess(holder, 0);
  CloseHandle(holder);
  EXPECT_TRUE(Logged("Update already run, exit"));
  EXPECT_FALSE(fs::exists(Host(kUpdatesInfo)));
  EXPECT_TRUE(TemporaryCopies().empty());
}

// Programs and Features removes the product quietly while a newer installer
// is offered: nobody would answer the new copy's pages, so the removal stays
// with this installer, whether or not another update holds the lock, and the
// quiet run ends with the removal's result.
TEST_F(OfferTest, AQuietRemovalStaysWithThisInstallerAndEndsWithItsResult) {
  ASSERT_NO_FATAL_FAILURE(InstallMain());
  HANDLE holder = HoldMutex(L"Quorvel20 Installer Update Mutex");
  const std::wstring removal = L"\"" + Installer() + L"\" /uninstall=quiet";

  // Another install holds the Windows Installer: nothing is removed.
  HANDLE install = CreateMutexW(nullptr, TRUE, L"Global\\_MSIExecute");
  // A run that waited for an answer would not end: no user answers, and it is waited for a bounded time.
  EXPECT_EQ(RunAsUser(removal, Installer(), {}), 1620) << LogText();
  ReleaseMutex(install);
  CloseHandle(install);
  EXPECT_TRUE(Installed(tavr::Main));
  EXPECT_TRUE(Logged("A newer installer 20.0.11.0 is offered; the quiet removal goes on with this one"))
      << LogText();

  // With the lock free, the completed removal takes the installer's folder, its logs with it.
  TerminateProcess(holder, 0);
  CloseHandle(holder);
  EXPECT_EQ(RunAsUser(removal, Installer(), {}), 0);
  EXPECT_FALSE(Installed(tavr::Main));
  EXPECT_TRUE(TemporaryCopies().empty());
}

TEST_F(OfferTest, AFileWhereTheVersionFolderGoesFailsTheHandOver) {
  WriteFile(std::wstring(kTempCopies) + L"\\20.0.10.3187", "in the way");
  EXPECT_EQ(WinsimRun(L"\"" + Installer() + L"\" /check-updates"), 17) << LogText();
  EXPECT_TRUE(Logged("a file of that name is in the way")) << LogText();
  EXPECT_TRUE(TemporaryCopies().empty());
  HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Quorvel20 Installer Update Mutex");
  EXPECT_NE(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(mutex);
}

// A user swaps the version folder for a junction to another folder as the
// hand-over comes to it: no copy of the installer is made there.
TEST_F(OfferTest, AVersionFolderSwappedForALinkFailsTheHandOver) {
  const std::wstring version = std::wstring(kTempCopies) + L"\\20.0.10.3187";
  WriteFile(version + L"\\keep", "");
  WriteFile(L"C:\\Program Files\\Other\\app.exe", "other");
  SetSetting(
      "/traps/swapForLink",
      nlohmann::json::array({{{"folder", winsim::ToUtf8(version)}, {"target", "C:\\Program Files\\Other"}}})
          .dump());
  EXPECT_EQ(WinsimRun(L"\"" + Installer() + L"\" /check-updates"), 17) << LogText();
  EXPECT_TRUE(Logged("\\Temp\\20.0.10.3187: a link or junction")) << LogText();
  EXPECT_TRUE(TemporaryCopies().empty());
  for (const auto& entry : fs::recursive_directory_iterator(Host(L"C:\\Program Files\\Other")))
    EXPECT_NE(entry.path().filename(), "Quorvel20.exe");
}

TEST_F(OfferTest, TheOwnVersionIsTheVersionRecordsThroughout) {
  // A copy stamped as the offered version finds nothing newer, and asks as that version.
  PlaceInstaller(L"C:\\inst\\Quorvel20.exe", "20.0.11.0");
  EXPECT_EQ(WinsimRun(L"\"C:\\inst\\Quorvel20.exe\" /check-updates"), 9) << LogText();
  EXPECT_TRUE(Logged("staring Quorvel 20 installer, version 20.0.11.0"));
  EXPECT_TRUE(Logged("No newer version, local 20.0.11.0 remote 20.0.11.0"));
  const auto requests = analytics_->Server().Received();
  const auto asked = std::find_if(requests.begin(), requests.end(),
                                  [](const auto& r) { return r.target == "/api/v1/products/info"; });
  ASSERT_NE(asked, requests.end());
  EXPECT_EQ(nlohmann::json::parse(asked->body)["version"], "20.0.11.0");
}

// No installer's version record holds a field above 65535: such an offer is
// no newer version, and nothing is fetched for it.
TEST_F(OfferTest, AnOfferNoVersionRecordCanHoldIsNoUpdate) {
  const nlohmann::ordered_json reply = {
      {"downloadLink", "https://" + std::string(DownloadServer::kHost) + "/Quorvel20.exe"},
      {"version", {{"major", 20}, {"minor", 0}, {"build", 65536}, {"revision", 0}}}};
  analytics_->Server().Serve("/api/v1/products/info", reply.dump());
  EXPECT_EQ(WinsimRun(L"\"" + Installer() + L"\" /check-updates"), 9) << LogText();
  EXPECT_TRUE(Logged("version member is not a version field (0 to 65535): 65536")) << LogText();
  EXPECT_TRUE(TemporaryCopies().empty());
  EXPECT_TRUE(download_.server().Received().empty());
}

TEST_F(OfferTest, NoUpdateKeepsTheScheduledCheckFromHandingOver) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20\\Installation", 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr),
            0);
  const DWORD one = 1;
  RegSetValueExW(key, L"NoUpdate", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  RegCloseKey(key);
  EXPECT_EQ(WinsimRun(L"\"" + Installer() + L"\" /check-updates"), 9) << LogText();
  EXPECT_TRUE(Logged("Installer Update disabled!"));
  for (const auto& start : winsim::process::ListStarts())
    EXPECT_EQ(start.process.commandLine.find(L"/update=start"), std::wstring::npos);
}

TEST_F(OfferTest, ASilentStartInstallsWithItselfInsteadOfHandingOver) {
  const int code = WinsimRun(L"\"" + Installer() + L"\" /quiet");
  EXPECT_NE(code, 0);
  EXPECT_TRUE(Logged("is offered; the silent installation goes on with this one")) << LogText();
  for (const auto& start : winsim::process::ListStarts())
    EXPECT_EQ(start.process.commandLine.find(L"/update=start"), std::wstring::npos);
}

// The paths of the files and folders below the host folder `top`, relative to it, but those below
// `skipped` (a relative path).
std::set<std::string> Below(const fs::path& top, const std::string& skipped = {}) {
  std::set<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string relative = it->path().lexically_relative(top).generic_string();
    if (!skipped.empty() && relative == skipped) {
      it.disable_recursion_pending();
      continue;
    }
    found.insert(relative);
  }
  return found;
}

bool Includes(const std::set<std::string>& all, const std::set<std::string>& part) {
  return std::includes(all.begin(), all.end(), part.begin(), part.end());
}

constexpr const wchar_t* kProgramFiles = L"C:\\Program Files";
constexpr const wchar_t* kDataRoot = L"C:\\ProgramData\\Quorvel 20";
constexpr const wchar_t* kUsersTemp = L"C:\\Users\\User\\AppData\\Local\\Temp";

// A standard user prepared the machine before an elevated clean-up run of the installed copy: TEMP names the
// application's parent, or a link stands on the way to the user's temporary folder. The run deletes the
// installer's own temporary folder, which holds its mark, and nothing else: not the application, not the data
// root, not a folder of the user's, not what a link leads to.
struct HostileCleanupCase {
  winsim::testing::HostilePlace place;
  const char* logged;  // why the user's temporary folder was left as it is
};

void PrintTo(const HostileCleanupCase& row, std::ostream* out) {
  *out << winsim::testing::ToString(row.place);
}

const HostileCleanupCase kHostileCleanupCases[] = {
    {winsim::testing::HostilePlace::TempNamesProductFolder,
     "Not found temp folder \"C:\\Users\\User\\AppData\\Local\\Temp\\Quorvel20\""},
    {winsim::testing::HostilePlace::LinkOnTheWayToTemp,
     "The temp folder \"C:\\Users\\User\\AppData\\Local\\Temp\\Quorvel20\" is not the installer's; it stays"},
};

class HostileCleanupTest : public SelfUpdateTest, public ::testing::WithParamInterface<HostileCleanupCase> {};

TEST_P(HostileCleanupTest, TheCleanupDeletesOnlyTheInstallersOwnFolder) {
  const HostileCleanupCase& row = GetParam();
  PlaceInstaller(kInstalledCopy, "20.0.10.3187");
  ASSERT_NO_FATAL_FAILURE(InstallMain());
  WriteFile(std::wstring(kTempCopies) + L"\\" + TrelisInstaller::kTempFolderMark, "");
  WriteFile(std::wstring(kTempCopies) + L"\\20.0.9.1\\{9A0D3B62-71C4-4F85-B2E7-0C6A1D8F3E42}\\Quorvel20.exe",
            "an earlier chain's copy");
  const std::wstring notes = std::wstring(kUsersTemp) + L"\\Quorvel 20\\notes.txt";
  WriteFile(notes, "the user's own");
  const std::set<std::string> programs = Below(Host(kProgramFiles));
  ASSERT_TRUE(programs.count("Quorvel 20")) << LogText();
  const std::set<std::string> root = Below(Host(kDataRoot), "Installation/Temp");
  winsim::testing::PrepareHostilePlace(row.place);

  EXPECT_EQ(WinsimRun(L"\"" + std::wstring(kInstalledCopy) + L"\" /CleanupTempFolder"), 0) << LogText();
  EXPECT_FALSE(fs::exists(Host(kTempCopies))) << LogText();
  EXPECT_EQ(Below(Host(kProgramFiles)), programs) << LogText();
  EXPECT_TRUE(Includes(Below(Host(kDataRoot)), root)) << LogText();
  EXPECT_EQ(winsim::hostfile::Read(Host(notes)), "the user's own");
  if (const fs::path victim = winsim::testing::HostilePlaceVictim(row.place); !victim.empty()) {
    EXPECT_EQ(winsim::hostfile::Read(victim), "the user's own file");
  }
  EXPECT_TRUE(Logged(row.logged)) << row.logged << "\n" << LogText();
  EXPECT_TRUE(
      Logged("The temp folder \"C:\\Users\\User\\AppData\\Local\\Temp\\Quorvel 20\" holds no mark of "
             "the installer; it stays"))
      << LogText();
}

INSTANTIATE_TEST_SUITE_P(Places, HostileCleanupTest, ::testing::ValuesIn(kHostileCleanupCases),
                         [](const auto& info) { return winsim::testing::ToString(info.param.place); });

// The same places prepared before the scheduled check finds a newer installer: the chain runs from the
// installer's own folder in the data root, the new installer takes the installed copy's place, and the
// clean-up after it deletes that folder alone. Nothing is written or deleted in Program Files, nothing of
// the data root goes, and what a link leads to stays.
class HostileSelfUpdateTest : public OfferTest,
                              public ::testing::WithParamInterface<winsim::testing::HostilePlace> {};

TEST_P(HostileSelfUpdateTest, TheScheduledCheckUpdatesTheInstallerFromItsOwnFolder) {
  PlaceInstaller(kNewInstaller, "20.0.11.0");
  const std::string offered = Bytes(kNewInstaller);
  download_.server().Serve("/Quorvel20.exe", offered);
  PlaceInstaller(kInstalledCopy, "20.0.10.3187");
  ASSERT_NO_FATAL_FAILURE(InstallMain());
  const std::set<std::string> programs = Below(Host(kProgramFiles));
  const std::set<std::string> root = Below(Host(kDataRoot));
  winsim::testing::PrepareHostilePlace(GetParam());

  EXPECT_EQ(WinsimRun(L"\"" + std::wstring(kInstalledCopy) + L"\" /check-updates"), 0) << LogText();
  WaitForEveryStart();
  const auto chain = UpdateStarts();
  ASSERT_EQ(chain.size(), 2u) << LogText();
  const std::wstring own = L"\"" + std::wstring(kTempCopies) + L"\\";
  EXPECT_EQ(chain[0].first.rfind(own + L"20.0.10.3187\\", 0), 0u) << winsim::ToUtf8(chain[0].first);
  EXPECT_EQ(chain[0].second, std::optional<DWORD>(0)) << LogText();
  EXPECT_EQ(chain[1].first.rfind(own + L"20.0.11.0\\", 0), 0u) << winsim::ToUtf8(chain[1].first);
  EXPECT_EQ(chain[1].second, std::optional<DWORD>(15)) << LogText();

  EXPECT_EQ(Bytes(kInstalledCopy), offered);
  EXPECT_FALSE(fs::exists(Host(kTempCopies))) << LogText();
  EXPECT_EQ(Below(Host(kProgramFiles)), programs) << LogText();
  EXPECT_TRUE(Includes(Below(Host(kDataRoot)), root)) << LogText();
  if (const fs::path victim = winsim::testing::HostilePlaceVictim(GetParam()); !victim.empty()) {
    EXPECT_EQ(winsim::hostfile::Read(victim), "the user's own file");
  }
}

INSTANTIATE_TEST_SUITE_P(Places, HostileSelfUpdateTest,
                         ::testing::Values(winsim::testing::HostilePlace::TempNamesProductFolder,
                                           winsim::testing::HostilePlace::LinkOnTheWayToTemp),
                         winsim::testing::HostilePlaceName);

}  // namespace
}  // namespace installer_test
