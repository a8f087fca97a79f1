// The installer copy made by a signed program that starts as the installer
// does, against the machine's trust, its COM class registration and a
// recording analytics service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/text.h>
#include <winsim/trust.h>

#include <nlohmann/json.hpp>

#include "InstalledCopyPlaces.h"
#include "InstallerRun.h"
#include "SetupLogServer.h"
#include "Statistics/Json.h"
#include "security/AdministratorsOnly.h"

namespace TrelisInstaller {
namespace {

namespace fs = std::filesystem;
using AnalyticsLib::Json;
using ::testing::HasSubstr;

constexpr const wchar_t* kProbe = L"C:\\inst\\Copy Probe.exe";

class InstalledCopyTest : public installer_test::InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    server_ = std::make_unique<analytics_test::SetupLogServer>();
    fs::create_directories(Host(L"C:\\inst"));
    fs::copy_file(COPY_PROBE, Host(kProbe));
  }
  // Another program as the old copy; it ends at once, whatever it is asked.
  void OldCopy(bool sign) {
    fs::create_directories(Host(kCopy).parent_path());
    fs::copy_file(TEST_CHILD, Host(kCopy));
    if (sign) winsim::trust::SignFile(Host(kCopy), SIGNING_CERT, SIGNING_KEY, SIGNING_CHAIN);
  }
  void TrustTheBuild() { winsim::trust::AddRoots(*winsim::hostfile::Read(SIGNING_ROOT)); }
  void EnableElevation() {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CLASSES_ROOT, kElevation, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const DWORD enabled = 1;
    RegSetValueExW(key, L"Enabled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enabled), sizeof enabled);
    RegCloseKey(key);
  }
  // The copy's registration runs, in order.
  std::vector<std::string> CopyRuns() const {
    std::vector<std::string> runs;
    const std::wstring quoted = L"\"" + std::wstring(kCopy) + L"\" ";
    for (const auto& start : winsim::process::ListStarts())
      if (start.process.commandLine.starts_with(quoted))
        runs.push_back(winsim::ToUtf8(start.process.commandLine.substr(quoted.size())));
    return runs;
  }
  // Whether the copy holds the same bytes as the file at `path` (a program of hundreds of MB).
  bool CopyIs(const fs::path& path) const {
    std::ifstream copy(Host(kCopy), std::ios::binary), other(path, std::ios::binary);
    if (!copy || !other || fs::file_size(Host(kCopy)) != fs::file_size(path)) return false;
    std::vector<char> a(1 << 20), b(1 << 20);
    while (copy && other) {
      copy.read(a.data(), static_cast<std::streamsize>(a.size()));
      other.read(b.data(), static_cast<std::streamsize>(b.size()));
      if (copy.gcount() != other.gcount() || !std::equal(a.begin(), a.begin() + copy.gcount(), b.begin()))
        return false;
    }
    return true;
  }
  std::string CopyText() const { return winsim::hostfile::Read(Host(kCopy)).value_or("<none>"); }
  // The event of the run's one posted document.
  Json Event() const {
    const auto posts = server_->Posts();
    if (posts.size() != 1) return Json();
    return Json::parse(posts[0])[0]["setup"]["event"];
  }

  std::unique_ptr<analytics_test::SetupLogServer> server_;
};

TEST_F(InstalledCopyTest, AFreshCopyIsMadeRegisteredAndReported) {
  TrustTheBuild();
  ASSERT_EQ(installer_test::WinsimRun(L"\"" + std::wstring(kProbe) + L"\""), 0);
  EXPECT_TRUE(CopyIs(Host(kProbe)));
  EXPECT_EQ(CopyRuns(), (std::vector<std::string>{"/RegServer"}));
  EXPECT_THAT(LogText(),
              HasSubstr("copy: C:\\ProgramData\\Quorvel 20\\Installation\\Quorvel20.exe; main: \r\n"));
  Json event = Event();
  ASSERT_EQ(event["install"].size(), 1u) << event.dump();
  Json& item = event["install"][0];
  EXPECT_EQ(item["name"], "Quorvel20.exe");
  EXPECT_EQ(item["fileName"], "Copy Probe.exe");
  EXPECT_EQ(item["version"], "20.0.10.3187");
  EXPECT_EQ(item["status"], "success");
  EXPECT_EQ(item["progress"], 100);
  EXPECT_FALSE(event.contains("installerError"));
}

TEST_F(InstalledCopyTest, AnOldCopyIsUnregisteredReplacedAndRegisteredAgain) {
  TrustTheBuild();
  EnableElevation();
  OldCopy(true);
  ASSERT_EQ(installer_test::WinsimRun(L"\"" + std::wstring(kProbe) + L"\""), 0);
  EXPECT_TRUE(CopyIs(Host(kProbe)));
  EXPECT_EQ(CopyRuns(), (std::vector<std::string>{"/UnregServer", "/RegServer"}));
  EXPECT_FALSE(fs::exists(Host(std::wstring(kCopy) + L".new")));
}

TEST_F(InstalledCopyTest, AnInstallerOfUntrustedSignatureLeavesTheOldCopy) {
  EnableElevation();
  OldCopy(false);
  ASSERT_EQ(installer_test::WinsimRun(L"\"" + std::wstring(kProbe) + L"\" /retry"), 0);
  EXPECT_TRUE(CopyIs(TEST_CHILD)) << "the old copy stays";
  EXPECT_TRUE(CopyRuns().empty()) << "neither unregistered nor registered again while elevation is on";
  EXPECT_THAT(LogText(), HasSubstr("Installer signature is invalid."));
  EXPECT_THAT(LogText(), HasSubstr("main: Installer signature is invalid.\r\n"));
  Json event = Event();
  ASSERT_EQ(event["install"].size(), 1u) << "no retry" << event.dump();
  EXPECT_EQ(event["install"][0]["status"], "fail");
  EXPECT_EQ(event["install"][0]["errorCode"], 16201);
  EXPECT_EQ(event["installerError"]["exitCode"], 17);
  EXPECT_EQ(event["installerError"]["description"], "Installer signature is invalid.");
}

// With nothing at the copy's place the copy as written is the file checked: an untrusted one takes no name.
TEST_F(InstalledCopyTest, AnInstallerOfUntrustedSignaturePlacesNoCopy) {
  ASSERT_EQ(installer_test::WinsimRun(L"\"" + std::wstring(kProbe) + L"\""), 0);
  EXPECT_FALSE(fs::exists(Host(kCopy)));
  EXPECT_FALSE(fs::exists(Host(std::wstring(kCopy) + L".new")));
  EXPECT_TRUE(CopyRuns().empty());
  Json event = Event();
  ASSERT_EQ(event["install"].size(), 1u) << event.dump();
  EXPECT_EQ(event["install"][0]["status"], "fail");
  EXPECT_EQ(event["install"][0]["errorCode"], 16201);
}

// An unsigned program planted at the copy's place is deleted, never run; the folder takes new entries
// from the administrators only.
TEST_F(InstalledCopyTest, AnUnsignedOldCopyIsDeletedWithoutRunning) {
  TrustTheBuild();
  OldCopy(false);
  ASSERT_EQ(installer_test::WinsimRun(L"\"" + std::wstring(kProbe) + L"\""), 0);
  EXPECT_TRUE(CopyIs(Host(kProbe)));
  EXPECT_EQ(CopyRuns(), (std::vector<std::string>{"/RegServer"})) << "only the new copy ran";
  EXPECT_THAT(LogText(), HasSubstr("is not signed by the publisher; it is deleted"));
  EXPECT_TRUE(OnlyAdministratorsCanChange(L"C:\\ProgramData\\Quorvel 20\\Installation"));
  EXPECT_EQ(Event()["install"][0]["status"], "success");
}

// An unsigned read-only program at the copy's place cannot be deleted at once: it takes an unpredictable
// name in the copy's folder and only that name waits for the restart, so the new copy made at its place
// outlives the restart.
TEST_F(InstalledCopyTest, AnUnsignedCopyThatResistsDeletionGoesAtTheRestartUnderANameOfItsOwn) {
  TrustTheBuild();
  OldCopy(false);
  ASSERT_TRUE(SetFileAttributesW(kCopy, FILE_ATTRIBUTE_READONLY));
  ASSERT_EQ(installer_test::WinsimRun(L"\"" + std::wstring(kProbe) + L"\""), 0);
  EXPECT_TRUE(CopyIs(Host(kProbe)));
  EXPECT_EQ(CopyRuns(), (std::vector<std::string>{"/RegServer"})) << "only the new copy ran";
  const auto pending = winsim::files::PendingRenames();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_THAT(winsim::ToUtf8(pending[0].first),
              ::testing::MatchesRegex(R"(\\\?\?\\C:\\ProgramData\\Quorvel 20\\Installation\\)"
                                      R"(Quorvel20\.exe\.[0-9a-f]{16}\.delete)"));
  winsim::files::CarryOutPendingRenames();
  EXPECT_TRUE(CopyIs(Host(kProbe))) << "the restart left the new copy";
}

// A link a user put at the copy's place, to a program the publisher signed, is deleted as a link: neither
// it nor what it leads to is run or changed, and the copy is made in its place.
TEST_F(InstalledCopyTest, ALinkAtTheCopysPlaceIsDeletedAsALinkWithoutRunning) {
  TrustTheBuild();
  const std::wstring users = L"C:\\Users\\User\\Downloads\\Quorvel20.exe";
  fs::create_directories(Host(users).parent_path());
  fs::copy_file(TEST_CHILD, Host(users));
  winsim::trust::SignFile(Host(users), SIGNING_CERT, SIGNING_KEY, SIGNING_CHAIN);
  const std::string before = winsim::hostfile::Read(Host(users), 1u << 30).value_or("");
  fs::create_directories(Host(kCopy).parent_path());
  ASSERT_TRUE(CreateSymbolicLinkW(kCopy, users.c_str(), 0));
  ASSERT_EQ(installer_test::WinsimRun(L"\"" + std::wstring(kProbe) + L"\""), 0);
  EXPECT_TRUE(CopyIs(Host(kProbe)));
  EXPECT_EQ(CopyRuns(), (std::vector<std::string>{"/RegServer"})) << "only the new copy ran";
  EXPECT_THAT(LogText(),
              HasSubstr("A link stands at C:\\ProgramData\\Quorvel 20\\Installation\\Quorvel20.exe; "
                        "it is deleted"));
  EXPECT_EQ(winsim::hostfile::Read(Host(users), 1u << 30).value_or(""), before);
  EXPECT_EQ(Event()["install"][0]["status"], "success");
}

// The source is swapped for an unsigned program while the old copy unregisters: the new copy is
// checked as the file that was written, so the old copy stays and is registered again.
TEST_F(InstalledCopyTest, ASourceSwappedAfterItsCheckLeavesTheOldCopy) {
  TrustTheBuild();
  fs::create_directories(Host(kCopy).parent_path());
  fs::copy_file(COPY_PROBE, Host(kCopy));
  SetSetting("/probe/swapSource", nlohmann::json(winsim::ToUtf8(kProbe)).dump());
  ASSERT_EQ(installer_test::WinsimRun(L"\"" + std::wstring(kProbe) + L"\""), 0);
  EXPECT_TRUE(CopyIs(COPY_PROBE)) << "the old copy stays";
  EXPECT_FALSE(fs::exists(Host(std::wstring(kCopy) + L".new")));
  EXPECT_EQ(CopyRuns(), (std::vector<std::string>{"/UnregServer", "/RegServer"}));
  Json event = Event();
  ASSERT_EQ(event["install"].size(), 1u) << event.dump();
  EXPECT_EQ(event["install"][0]["status"], "fail");
  EXPECT_EQ(event["install"][0]["errorCode"], 16201);
}

TEST_F(InstalledCopyTest, TheCopyItselfOnlyRegistersAndAFailedRegistrationIsReported) {
  TrustTheBuild();
  fs::create_directories(Host(kCopy).parent_path());
  fs::copy_file(COPY_PROBE, Host(kCopy));
  SetSetting("/probe/regServerExit", "5");
  ASSERT_EQ(installer_test::WinsimRun(L"\"" + std::wstring(kCopy) + L"\""), 0);
  EXPECT_EQ(CopyRuns(), (std::vector<std::string>{"/RegServer"}));
  EXPECT_THAT(LogText(), HasSubstr("main: Failed to reg installer, exit code 5\r\n"));
  Json event = Event();
  EXPECT_FALSE(event.contains("install")) << event.dump();
  EXPECT_EQ(event["installerError"]["description"], "Failed to reg installer, exit code 5");
}

// An exception that ends the run while the copy registers beside it leaves the program running: the
// registration ends, and a report of its failure that fails is logged.
TEST_F(InstalledCopyTest, AReportThatFailsWhileTheRunUnwindsIsLogged) {
  TrustTheBuild();
  SetSetting("/probe/regServerExit", "5");
  ASSERT_EQ(installer_test::WinsimRun(L"\"" + std::wstring(kProbe) + L"\" /unwound"), 0);
  EXPECT_EQ(CopyRuns(), (std::vector<std::string>{"/RegServer"}));
  EXPECT_THAT(LogText(), HasSubstr("The installer's registration is not reported: std::bad_alloc"));
}

// The registration beside the run reports its failure when the run reported none; what the run reported
// while it went on stays.
struct BesideCase {
  const char* name;
  const char* runError;
  const char* logged;
  const char* analytics;
};

void PrintTo(const BesideCase& row, std::ostream* out) {
  *out << row.name;
}

class RegistrationBesideTest : public InstalledCopyTest, public ::testing::WithParamInterface<BesideCase> {};

TEST_P(RegistrationBesideTest, ReportsItsFailureUnlessTheRunReportedOne) {
  const BesideCase& c = GetParam();
  TrustTheBuild();
  SetSetting("/probe/regServerExit", "5");
  if (c.runError) SetSetting("/probe/runError", std::string("\"") + c.runError + "\"");
  ASSERT_EQ(installer_test::WinsimRun(L"\"" + std::wstring(kProbe) + L"\" /beside"), 0);
  EXPECT_TRUE(CopyIs(Host(kProbe)));
  EXPECT_EQ(CopyRuns(), (std::vector<std::string>{"/RegServer"}));
  EXPECT_THAT(LogText(), HasSubstr(c.logged));
  EXPECT_EQ(Event()["installerError"]["description"], c.analytics);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RegistrationBesideTest,
    ::testing::Values(BesideCase{"AloneFailed", nullptr, "main: Failed to reg installer, exit code 5\r\n",
                                 "Failed to reg installer, exit code 5"},
                      BesideCase{"TheRunFailedMeanwhile", "the module failed", "main: the module failed\r\n",
                                 "the module failed"}),
    [](const ::testing::TestParamInfo<BesideCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace TrelisInstaller
