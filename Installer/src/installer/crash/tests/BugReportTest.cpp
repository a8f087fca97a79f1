/*
 * Runs a probe program that sends a crash report to a local bug-tracking service, then checks what
 * the service received, what the log says and whether the dump is still there. Each test first
 * puts the dump, the service's answer and the network settings in place, because the probe is a
 * separate process that meets them only when it runs. SendReport starts it and waits for its end,
 * so the checks that follow see a finished run. The last tests need no probe: they call the XML
 * escaping and the reading of the service's answer directly.
 */
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/process.h>
#include <winsim/sync.h>
#include <winsim/testing/bug_tracking_service.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/pki.h>
#include <winsim/text.h>
#include <winsim/trust.h>

#include "ProbePaths.h"
#include "crash/BugReport.h"
#include "crash/ServiceBugTracking.h"

namespace {

namespace fs = std::filesystem;
using winsim::testing::BugTrackingService;

// The length is given because the NUL after "MDMP" would otherwise end the string there. The 20
// bytes include the literal's own terminator, and as 20 is no multiple of three, the Base64 text
// ends in padding.
const std::string kDumpBytes("MDMP\0\1\2\3 dump bytes", 20);

// The bug-tracking service under its own name, with a certificate of a test
// root the machine trusts.
class BugReportTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    fs::create_directories(Host(L"C:\\probe"));
    std::error_code ec;
    // A hard link spares copying the program but cannot cross file systems, hence the copy when it
    // fails.
    fs::create_hard_link(CRASH_PROBE, Host(kProbe), ec);
    if (ec) fs::copy_file(CRASH_PROBE, Host(kProbe));
    const std::string host = "bugs.quorvel.invalid";
    const auto root = pki_.Root("root", "/CN=Bug Tracking Test Root");
    const auto server = pki_.Issue(
        "server", root,
        winsim::testing::CertificateRequest("/CN=" + host).Usage("serverAuth").AltName("DNS:" + host));
    // Without this root the TLS handshake would fail, which one of the failure cases below brings
    // about on purpose.
    winsim::trust::AddRoots(*winsim::hostfile::Read(root.certificate));
    service_ = std::make_unique<BugTrackingService>(ServiceBugTracking::ServiceNamespace(),
                                                    server.certificate, server.key);
    SetSetting("/network/isolated", "true");
    // Leads the service's host name to the local port the test server listens on, while the
    // certificate is still checked against the name.
    SetSetting("/network/endpoints",
               "{\"" + host + ":443\": \"127.0.0.1:" + std::to_string(service_->Port()) + "\"}");
    // Bounds the wait in the case where the service never answers; the test with the large dump
    // raises it.
    SetSetting("/network/deadlineSeconds", "3");
  }

  // Runs the probe's report of `description` at log level `level`; its exit code.
  DWORD SendReport(const std::string& description, const std::string& level) {
    // The description is quoted so that its spaces stay within one argument; it must not contain a
    // quote itself. CreateProcessW may write to the command line, so it needs a buffer that can be
    // changed.
    std::wstring commandLine = L"\"" + std::wstring(kProbe) + L"\" send-report \"" +
                               winsim::FromUtf8(description) + L"\" " + winsim::FromUtf8(level);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi))
      return 0xFFFFFFFF;
    WaitForSingleObject(pi.hProcess, INFINITE);
    // Stays in place if the exit code cannot be read, and is also the answer when the probe does
    // not start, so neither passes for the 0 the tests expect.
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code;
  }

  // Joins the files of the log folder, in no fixed order. A missing folder gives an empty text
  // instead of an exception.
  std::string LogText() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Host(L"C:\\logs"), ec))
      text += winsim::hostfile::Read(entry.path()).value_or("");
    return text;
  }

  // Declared before the service and so destroyed after it: the certificate and key the service was
  // given come from here.
  winsim::testing::TestPki pki_;
  std::unique_ptr<BugTrackingService> service_;
};

// The whole path at Info level: the report is accepted as bug 42, the log is then uploaded under
// that number, and the dump is deleted.
TEST_F(BugReportTest, AnAcceptedReportCarriesTheDumpAndUploadsTheLogUnderTheBugId) {
  WriteFile(kDump, kDumpBytes);
  service_->AnswerReport(42, true);
  ASSERT_EQ(SendReport("x<y&z", "Info"), 0u);

  const auto reports = service_->Reports();
  ASSERT_EQ(reports.size(), 1u);
  const auto& report = reports[0];
  EXPECT_EQ(report.problem, "");
  EXPECT_EQ(report.Field("Title"), "Quorvel 20 Installer Crash Report");
  EXPECT_EQ(report.Field("Description"), "x&lt;y&amp;z") << "escaped before the writer escapes it again";
  EXPECT_EQ(report.Field("ProductName"), "Quorvel 20 Installer");
  EXPECT_EQ(report.Field("ProductVersion"), "20.0.10.3187");
  EXPECT_EQ(report.Field("AttachName"), "Quorvel20.v.20.0.10.3187.crash.dmp");
  EXPECT_EQ(report.data, kDumpBytes);
  EXPECT_EQ(report.Field("CurrLan"), "en");
  for (const char* zero : {"RAM", "AvailableSpace", "RegistrySize"})
    EXPECT_EQ(report.Field(zero), "0") << zero;
  // Of the record's 19 fields, ten are set here: six texts, the dump and three zero integers. The
  // tester, system, browser, processor and path fields make up the nine left unset.
  int nils = 0;
  for (const auto& [name, text] : report.fields) nils += text ? 0 : 1;
  EXPECT_EQ(nils, 9);

  const auto uploads = service_->Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  std::vector<std::string> names;
  for (const auto& part : uploads[0]) names.push_back(part.name);
  // The order matters as well as the names, since the checks below pick the parts by index.
  EXPECT_EQ(names, (std::vector<std::string>{"sendfile[]", "filename", "submit", "bugId", "productName"}));
  EXPECT_TRUE(uploads[0][0].fileName);
  EXPECT_EQ(uploads[0][2].contents, "send");
  EXPECT_EQ(uploads[0][3].contents, "42");
  EXPECT_EQ(uploads[0][4].contents, "Quorvel 20 Installer");
  EXPECT_FALSE(fs::exists(Host(kDump))) << "removed at Info level";
}

// `logged` is matched as part of the log. Where it ends in "0x", the test leaves open which error
// code follows.
struct FailedReport {
  const char* name;
  // 0 refused, 1 fault, 2 redirect, 3 no SOAP, 4 no answer, 5 refused past the answer's cap, 6 a
  // certificate of a root the machine does not trust
  int kind;
  const char* logged;
};

class AFailedReport : public BugReportTest, public ::testing::WithParamInterface<FailedReport> {};

// Whatever goes wrong, the probe still exits with 0. Without an accepted report there is no bug
// number to upload the log under, and the dump stays although the level is Info.
TEST_P(AFailedReport, UploadsNothingAndLeavesTheDump) {
  WriteFile(kDump, kDumpBytes);
  winsim::testing::TestHttpServer::Reply reply;
  switch (GetParam().kind) {
    case 0:
      service_->AnswerReport(0, false, "refused <for a reason>");
      break;
    case 5:
      // A refusal with a message of 1048576 characters. The log is expected to show a plain error
      // code instead of that message.
      service_->AnswerReport(0, false, std::string(1 << 20, 'm'));
      break;
    case 1:
      service_->AnswerReport(BugTrackingService::Fault("broken"));
      break;
    case 2:
      reply.status = 302;
      reply.headers = {"Location: https://bugs.quorvel.invalid/elsewhere"};
      service_->AnswerReport(reply);
      break;
    case 3:
      reply.body = "<html>no SOAP</html>";
      service_->AnswerReport(reply);
      break;
    case 6:
      // The service would accept this report, so only the missing root can make it fail.
      for (const auto& root : winsim::trust::ListRoots()) winsim::trust::RemoveRoot(root.fingerprint);
      service_->AnswerReport(42, true);
      break;
    default:
      // The connection stays open without an answer until the probe's deadline of three seconds
      // ends the call.
      reply.hang = true;
      service_->AnswerReport(reply);
  }
  ASSERT_EQ(SendReport("text", "Info"), 0u);
  EXPECT_NE(LogText().find(GetParam().logged), std::string::npos) << LogText();
  EXPECT_TRUE(service_->Uploads().empty());
  EXPECT_TRUE(fs::exists(Host(kDump)));
}

INSTANTIATE_TEST_SUITE_P(
    BugReportTest, AFailedReport,
    ::testing::Values(FailedReport{"Refused", 0,
                                   "Failed to send crash report, error: refused <for a reason>"},
                      FailedReport{"RefusedAtLength", 5, "Failed to send crash report, error: 0x80004005"},
                      FailedReport{"Fault", 1, "Failed to send crash report, error: 0x80004005"},
                      FailedReport{"Redirect", 2, "Failed to send crash report, error: 0x"},
                      FailedReport{"NoSoap", 3, "Failed to send crash report, error: 0x80004005"},
                      FailedReport{"NoAnswer", 4, "Failed to send crash report, error: 0x"},
                      FailedReport{"UntrustedCertificate", 6, "Failed to send crash report, error: 0x"}),
    [](const auto& info) { return std::string(info.param.name); });

// The report itself was accepted, and that decides about the dump; a failed upload of the log only
// leaves a line in the log.
TEST_F(BugReportTest, ARefusedUploadIsLoggedAndTheDumpStillGoes) {
  WriteFile(kDump, kDumpBytes);
  service_->AnswerUpload(500);
  ASSERT_EQ(SendReport("text", "Info"), 0u);
  EXPECT_NE(LogText().find("Failed to send crash report attachments. ServerError:500 Message: refused"),
            std::string::npos)
      << LogText();
  EXPECT_FALSE(fs::exists(Host(kDump)));
}

// No dump is written first, so its name and data arrive as unset fields, yet the log is still
// uploaded.
TEST_F(BugReportTest, WithoutADumpTheTextsStillGo) {
  ASSERT_EQ(SendReport("what happened", "Debug"), 0u);
  const auto reports = service_->Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].Field("Title"), "Quorvel 20 Installer Crash Report");
  EXPECT_EQ(reports[0].Field("Description"), "what happened");
  EXPECT_FALSE(reports[0].Field("AttachName"));
  EXPECT_FALSE(reports[0].Field("Data"));
  EXPECT_EQ(service_->Uploads().size(), 1u);
}

// The word "no-log" takes the place of the level. The report is accepted but there is no log to
// attach, and the dump is removed all the same.
TEST_F(BugReportTest, WithoutALogFileNothingIsUploadedAndTheDumpStillGoes) {
  WriteFile(kDump, kDumpBytes);
  service_->AnswerReport(42, true);
  ASSERT_EQ(SendReport("text", "no-log"), 0u);
  EXPECT_EQ(service_->Reports().size(), 1u);
  EXPECT_TRUE(service_->Uploads().empty());
  EXPECT_FALSE(fs::exists(Host(kDump)));
}

// The reporting process passes the dump on in pieces and never holds it: for
// a dump of 16 MiB its allocations hold at most 1 MiB more than before.
TEST_F(BugReportTest, ALargeDumpGoesWholeWithoutBeingHeld) {
  // A fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string block(4099, '\0');  // no multiple of a piece or of a Base64 group
  for (char& c : block) c = static_cast<char>(random());
  std::string dump;
  while (dump.size() < (16u << 20)) dump += block;
  // Cuts off the surplus of the last block: 4093 blocks make 16777207 bytes, nine short, and one
  // more goes past 16777216. That size leaves a remainder of one when divided by three, so the end
  // of the encoding is padded too.
  dump.resize(16u << 20);
  WriteFile(kDump, dump);
  service_->AnswerReport(42, true);
  // Three seconds might not be enough to encode, send and check this much.
  SetSetting("/network/deadlineSeconds", "60");
  ASSERT_EQ(SendReport("text", "Debug"), 0u);

  const auto reports = service_->Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].problem, "");
  ASSERT_TRUE(reports[0].data);
  EXPECT_EQ(reports[0].data->size(), dump.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print both 16 MiB strings.
  EXPECT_TRUE(*reports[0].data == dump) << "the dump decoded from the report";
  const std::string log = LogText();
  const std::string line = "the report held at most ";
  const auto at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  // std::stoull stops at the first character after the digits. Holding the dump, or its Base64
  // text of 22369624 characters, would go far past this limit.
  EXPECT_LT(std::stoull(log.substr(at + line.size())), 1u << 20);
}

// The counterpart of the Info level tests: the report and the upload go through as there, and only
// the level keeps the dump.
TEST_F(BugReportTest, TheDumpStaysAtDebugLevel) {
  WriteFile(kDump, kDumpBytes);
  ASSERT_EQ(SendReport("text", "Debug"), 0u);
  EXPECT_EQ(service_->Uploads().size(), 1u);
  EXPECT_TRUE(fs::exists(Host(kDump)));
}

// The ampersand has to be replaced first, or the "&lt;" made from "<" would turn into "&amp;lt;".
// The last case shows that text which already looks escaped is escaped again, not recognised.
TEST(EscapeXmlText, ReplacesTheFiveCharactersInOrder) {
  EXPECT_EQ(TrelisInstaller::EscapeXmlText(L""), L"");
  EXPECT_EQ(TrelisInstaller::EscapeXmlText(L"a&<>\"'b"), L"a&amp;&lt;&gt;&quot;&apos;b");
  EXPECT_EQ(TrelisInstaller::EscapeXmlText(L"&lt;"), L"&amp;lt;");
}

// `result` is a small document whose root stands for the response element; `read` tells whether it
// should be accepted.
struct ReplyCase {
  const char* name;
  const char* result;
  bool read;
};

class AReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(AReply, IsReadOnlyWithANumberAndATruthValue) {
  pugi::xml_document document;
  // Stops at XML that does not parse, which would otherwise pass for a refused reply.
  ASSERT_TRUE(document.load_string(GetParam().result));
  ServiceBugTracking::AddBugResult result;
  EXPECT_EQ(ServiceBugTracking::ReadAddBugResponse(document.first_child(), result), GetParam().read);
}

// A missing Message is allowed, and a Result of false is still a readable answer. The Id
// 99999999999 consists of digits but exceeds 2147483647, the largest 32-bit signed value.
INSTANTIATE_TEST_SUITE_P(
    BugReportTest, AReply,
    ::testing::Values(
        ReplyCase{"Whole",
                  "<R><AddBugResult><Id>7</Id><Result>true</Result><Message>m</Message></AddBugResult></R>",
                  true},
        ReplyCase{"NoMessage", "<R><AddBugResult><Id>7</Id><Result>false</Result></AddBugResult></R>", true},
        ReplyCase{"NoId", "<R><AddBugResult><Result>true</Result></AddBugResult></R>", false},
        ReplyCase{"NoResult", "<R><AddBugResult><Id>7</Id></AddBugResult></R>", false},
        ReplyCase{"IdNoNumber", "<R><AddBugResult><Id>seven</Id><Result>true</Result></AddBugResult></R>",
                  false},
        ReplyCase{"IdTooLarge",
                  "<R><AddBugResult><Id>99999999999</Id><Result>true</Result></AddBugResult></R>", false},
        ReplyCase{"ResultMaybe", "<R><AddBugResult><Id>7</Id><Result>maybe</Result></AddBugResult></R>",
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
