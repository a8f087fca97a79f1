/*
 * Makes the installer crash on purpose and compares what the crash leaves behind: event log
 * records, the message box, the dump file, and the report and upload that reach a local
 * bug-tracking service. The fixture has the service listening under a test certificate before the
 * installer starts, and the test reads its records after the run has ended. A row that declines
 * the report stops once it has seen that the service received nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <winsim/eventlog.h>
#include <winsim/host_file.h>
#include <winsim/testing/bug_tracking_service.h>
#include <winsim/testing/minidump_yaml.h>
#include <winsim/testing/pki.h>
#include <winsim/text.h>
#include <winsim/trust.h>
#include <winsim/user.h>

#include "InstallerRun.h"
#include "crash/ServiceBugTracking.h"

namespace installer_test {
namespace {

namespace fs = std::filesystem;
using winsim::testing::BugTrackingService;

constexpr wchar_t kDump[] = L"C:\\inst\\Quorvel20.v.20.0.10.3187.crash.dmp";

// The rows that leave out the last two fields crash with the simple interface and working dialogs.
struct CrashCase {
  const char* name;
  // The button pressed in the message box: 6 is IDYES, which sends the report, 7 is IDNO.
  int answer;
  const wchar_t* level;
  const wchar_t* arguments = L"/action_make_crash=simple_ui";
  // No dialog box can be made: the report page cannot be shown.
  bool dialogsFail = false;
};

// The crash test of the installer on a fresh machine with the bug-tracking
// service up; the message box answered as the row says. A crash while the
// interface is up offers the report in the box too when its page cannot be
// shown.
class CrashReport : public InstallerTest, public ::testing::WithParamInterface<CrashCase> {
 protected:
  // The installer connects to the service by host name over TLS, so three things must agree: the
  // certificate names the host, its root is trusted on the machine, and the endpoint setting leads
  // port 443 of that host to the port the service got on 127.0.0.1.
  void SetUp() override {
    InstallerTest::SetUp();
    const std::string host = "bugs.quorvel.invalid";
    const auto root = pki_.Root("root", "/CN=Bug Tracking Test Root");
    const auto server = pki_.Issue(
        "server", root,
        winsim::testing::CertificateRequest("/CN=" + host).Usage("serverAuth").AltName("DNS:" + host));
    winsim::trust::AddRoots(*winsim::hostfile::Read(root.certificate));
    service_ = std::make_unique<BugTrackingService>(ServiceBugTracking::ServiceNamespace(),
                                                    server.certificate, server.key);
    SetSetting("/network/isolated", "true");
    SetSetting("/network/endpoints",
               "{\"" + host + ":443\": \"127.0.0.1:" + std::to_string(service_->Port()) + "\"}");
  }

  // Declared before the service, so that it is destroyed after it.
  winsim::testing::TestPki pki_;
  std::unique_ptr<BugTrackingService> service_;
};

TEST_P(CrashReport, EndsWithOneAfterTheDumpTheRecordsAndTheReport) {
  const CrashCase& row = GetParam();
  SetLogLevel(row.level);
  // For answer 6 the setting reads [{"caption": "Quorvel 20 Installer", "answer": 6}].
  SetSetting("/dialogs",
             R"([{"caption": "Quorvel 20 Installer", "answer": )" + std::to_string(row.answer) + "}]");
  // The number 42 given here comes back as the content of the fourth upload part below, which ties
  // the upload to its report.
  service_->AnswerReport(42, true);
  if (row.dialogsFail) SetSetting("/failures/DialogBoxIndirectParamW", "8");
  const std::wstring installer = InstallerWithConfiguration(SignedConfiguration().dump(2));
  EXPECT_EQ(WinsimRun(L"\"" + installer + L"\" " + row.arguments), 1);

  const auto records = winsim::eventlog::ReadRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].source, L"Application Error");
  EXPECT_EQ(records[1].source, L"Windows Error Reporting");
  const auto boxes = winsim::user::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  // 0x14 is MB_YESNO (4) with MB_ICONERROR (0x10), which fits the answers 6 and 7.
  EXPECT_EQ(boxes[0].type, 0x14u);
  EXPECT_EQ(
      boxes[0].text,
      L"Quorvel 20 Installer has encountered a problem. We are sorry for the inconvenience.\nWe have created "
      L"an "
      L"error report that you can send to us. We will treat this report as confidential and anonymous.");

  // Compared as a string, because == on the two pointers would compare addresses. The dump stays
  // on disk at the Debug level only.
  const bool debug = std::wstring(row.level) == L"Debug";
  EXPECT_EQ(fs::exists(Host(kDump)), debug);
  if (row.answer != 6) {
    EXPECT_TRUE(service_->server().Received().empty());
    return;
  }
  const auto reports = service_->Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].problem, "");
  EXPECT_EQ(reports[0].Field("Description"), "TEST: BugReportSimpleUI");
  EXPECT_EQ(reports[0].Field("CurrLan"), "en");
  ASSERT_TRUE(reports[0].data);
  // ReadMinidump takes a file, so the received bytes are written to one first.
  const fs::path received = Host(L"C:\\received.dmp");
  winsim::hostfile::WriteAtomic(received, *reports[0].data);
  const auto dump = winsim::testing::ReadMinidump(received);
  ASSERT_TRUE(dump.exception);
  // The code of an access violation.
  EXPECT_EQ(dump.exception->code, 0xC0000005u);
  if (debug) {
    // The dump that was sent is byte for byte the one kept on disk.
    EXPECT_EQ(winsim::hostfile::Read(Host(kDump), 64u << 20), reports[0].data);
  }

  const auto uploads = service_->Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_EQ(uploads[0].size(), 5u);
  EXPECT_EQ(uploads[0][3].contents, "42");
  // The text looked for in the uploaded log depends on the level: "do crash" at Debug, "has
  // crashed" at Info.
  EXPECT_NE(uploads[0][0].contents.find(debug ? "do crash" : "has crashed"), std::string::npos)
      << "the log goes whole";
}

// The row's name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(EntryTest, CrashReport,
                         ::testing::Values(CrashCase{"SentAtDebug", 6, L"Debug"},
                                           CrashCase{"SentAtInfo", 6, L"Info"},
                                           CrashCase{"Declined", 7, L"Info"},
                                           CrashCase{"SentFromTheBoxWhenThePageCannotShow", 6, L"Info",
                                                     L"/action_make_crash=normal_ui /welcome", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace installer_test
