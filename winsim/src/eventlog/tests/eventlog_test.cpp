/*
 * Runs the event log calls of the Windows API against a simulated machine and reads the stored
 * records back through ReadRecords. Most tests register a source, report through its handle and
 * deregister it, often by the Report helper, and then compare the records. ListSource creates the
 * registry key that ties a source to a log, so it has to run before a report that should land
 * outside Application. Two tests drive the command line tool instead, whose init step also sets up
 * registry keys, and check its output or what it left in the registry.
 */
#include <gtest/gtest.h>

#include <string>

#include <winsim/errors.h>
#include <winsim/eventlog.h>
#include <winsim/registry.h>
#include <winsim/services.h>
#include <winsim/sync.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/pki.h>

namespace {

using winsim::eventlog::ReadRecords;
using winsim::testing::RunShell;
using winsim::testing::ShellQuoted;

class EventLogTest : public winsim::testing::MachineTest {
 protected:
  // Reports one record with one text through a new source; the call's result.
  static BOOL Report(const wchar_t* source, WORD type, const wchar_t* text = L"text") {
    // The numeric arguments of ReportEventW are the same in each call: category 1, event id 0, one
    // string and no data. Tests that read category and id back, such as the tool listing with its
    // 1 and 0 columns, depend on them.
    HANDLE handle = RegisterEventSourceW(nullptr, source);
    EXPECT_NE(handle, nullptr);
    LPCWSTR strings[] = {text};
    const BOOL reported = ReportEventW(handle, type, 1, 0, nullptr, 1, 0, strings, nullptr);
    // Deregistration runs between the report and the caller's look at GetLastError, so a
    // successful DeregisterEventSource must leave the last error alone for EveryType to see
    // ERROR_INVALID_PARAMETER.
    EXPECT_TRUE(DeregisterEventSource(handle));
    return reported;
  }

  static void ListSource(const std::wstring& log, const std::wstring& source) {
    HKEY key = nullptr;
    const std::wstring path = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\" + log + L"\\" + source;
    // An ASSERT leaves only this helper, not the test that called it; a failed key therefore shows
    // up as a failure here and possibly again in the caller's later checks.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
};

TEST_F(EventLogTest, RecordsAreKeptInReportingOrderWithTheirFields) {
  HANDLE source = RegisterEventSourceW(nullptr, L"Application Error");
  ASSERT_NE(source, nullptr);
  LPCWSTR strings[] = {L"Quorvel 20 Installer", L"zweiter Text äö"};
  char data[] = {1, 2, 3};
  // The counts 2 and 3 are the number of strings and the number of data bytes; the strings come
  // back as a vector and the bytes as one std::string.
  ASSERT_TRUE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 1, 0xC0000005, nullptr, 2, 3, strings, data));
  ASSERT_TRUE(DeregisterEventSource(source));
  ASSERT_TRUE(Report(L"Windows Error Reporting", EVENTLOG_INFORMATION_TYPE));

  const auto records = ReadRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].number, 1);
  EXPECT_EQ(records[0].log, L"Application");
  EXPECT_EQ(records[0].source, L"Application Error");
  EXPECT_EQ(records[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(records[0].category, 1);
  EXPECT_EQ(records[0].eventId, 0xC0000005u);
  EXPECT_EQ(records[0].strings, (std::vector<std::wstring>{L"Quorvel 20 Installer", L"zweiter Text äö"}));
  // The explicit length keeps the comparison to exactly the three bytes that were reported.
  EXPECT_EQ(records[0].data, std::string("\1\2\3", 3));
  EXPECT_EQ(records[0].computer, machine().ComputerName());
  EXPECT_EQ(records[1].number, 2);
  EXPECT_EQ(records[1].source, L"Windows Error Reporting");
  EXPECT_EQ(records[1].type, EVENTLOG_INFORMATION_TYPE);
  // Equal times are allowed because two reports can fall into the same microsecond; the order
  // itself is proved by the numbers 1 and 2.
  EXPECT_LE(records[0].timeMicros, records[1].timeMicros);
}

struct TypeCase {
  WORD type;
  bool accepted;
};

class EveryType : public EventLogTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(EveryType, IsAcceptedOnlyWhenWindowsKnowsIt) {
  // Clears any code left by earlier calls, so that the error checked below must come from this
  // report.
  SetLastError(0);
  EXPECT_EQ(Report(L"Probe", GetParam().type), GetParam().accepted ? TRUE : FALSE);
  EXPECT_EQ(ReadRecords().size(), GetParam().accepted ? 1u : 0u);
  if (!GetParam().accepted) {
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

// Zero and the single bits 1 to 16 pass. 3 has two valid bits set and is refused, which shows that
// types are not combined as flags; 32 is the first bit beyond the known ones.
INSTANTIATE_TEST_SUITE_P(EventLogTest, EveryType,
                         ::testing::Values(TypeCase{0, true}, TypeCase{1, true}, TypeCase{2, true},
                                           TypeCase{3, false}, TypeCase{4, true}, TypeCase{8, true},
                                           TypeCase{16, true}, TypeCase{32, false}),
                         [](const auto& info) { return "Type" + std::to_string(info.param.type); });

TEST_F(EventLogTest, OnlyTheLocalMachineTakesASource) {
  const std::wstring own = machine().ComputerName();
  // The local machine may be named by a null pointer, by its bare name or by its name after two
  // backslashes; the empty string in the list stands for the null pointer.
  for (const std::wstring& server : {std::wstring(), own, L"\\\\" + own}) {
    HANDLE source = RegisterEventSourceW(server.empty() ? nullptr : server.c_str(), L"Probe");
    EXPECT_NE(source, nullptr);
    DeregisterEventSource(source);
  }
  EXPECT_EQ(RegisterEventSourceW(L"\\\\elsewhere", L"Probe"), nullptr);
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
}

// A source without a key in any log falls back to Application. Reading with L"application" also
// shows that log names match without regard to case.
TEST_F(EventLogTest, ASourceWritesToTheLogThatListsIt) {
  ListSource(L"System", L"Service Control Manager");
  ASSERT_TRUE(Report(L"Service Control Manager", EVENTLOG_WARNING_TYPE));
  ASSERT_TRUE(Report(L"Unlisted", EVENTLOG_WARNING_TYPE));
  const auto system = ReadRecords(L"System");
  ASSERT_EQ(system.size(), 1u);
  EXPECT_EQ(system[0].source, L"Service Control Manager");
  const auto application = ReadRecords(L"application");
  ASSERT_EQ(application.size(), 1u);
  EXPECT_EQ(application[0].source, L"Unlisted");
}

TEST_F(EventLogTest, ARefusedSourceFailsWithTheSetCode) {
  // The setting maps source names to error codes, here 5, which is ERROR_ACCESS_DENIED. The call
  // spells the name in lower case to show that case is ignored, and the last line that other
  // sources still work.
  SetSetting("/failures/RegisterEventSourceW", R"({"Application Error": 5})");
  EXPECT_EQ(RegisterEventSourceW(nullptr, L"application error"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Report(L"Windows Error Reporting", EVENTLOG_INFORMATION_TYPE));
}

TEST_F(EventLogTest, HandlesThatAreNoSourceAreRefused) {
  // An event is a live handle of another kind, so the calls must check what the handle refers to
  // and not merely that it exists.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  LPCWSTR strings[] = {L"x"};
  EXPECT_FALSE(ReportEventW(event, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(DeregisterEventSource(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);
}

TEST_F(EventLogTest, TheToolListsRecordsAndTheirEventXml) {
  const std::string tool = ShellQuoted(WINSIM_TOOL);
  RunShell(tool + " init");
  ListSource(L"System", L"Disk");
  ASSERT_TRUE(Report(L"Application Error", EVENTLOG_ERROR_TYPE, L"a<b & 'c'"));
  ASSERT_TRUE(Report(L"Disk", EVENTLOG_AUDIT_FAILURE));
  EXPECT_EQ(RunShell(tool + " eventlog list"),
            "1\tApplication\tApplication Error\terror\t1\t0\ta<b & 'c'\n"
            "2\tSystem\tDisk\taudit-failure\t1\t0\ttext\n");
  const std::string xml = RunShell(tool + " eventlog list --log Application --xml");
  // The first line break is also the last character, so the single Application record is printed
  // as one line and the Disk record is left out.
  EXPECT_EQ(xml.find('\n'), xml.size() - 1) << xml;
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The prefix stops before the time, as that differs in each run.
  EXPECT_EQ(xml.rfind("<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System>"
                      "<Provider Name='Application Error'/><EventID Qualifiers='0'>0</EventID><Version>0"
                      "</Version><Level>2</Level><Task>1</Task><Opcode>0</Opcode><Keywords>0x80000000000000"
                      "</Keywords><TimeCreated SystemTime='",
                      0),
            0u)
      << xml;
  EXPECT_NE(xml.find("<EventRecordID>1</EventRecordID>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Channel>Application</Channel>"), std::string::npos) << xml;
  // The same text appears unescaped in the plain listing above; only the XML form replaces the
  // markup characters and the quotes.
  EXPECT_NE(xml.find("<EventData><Data>a&lt;b &amp; &apos;c&apos;</Data></EventData></Event>\n"),
            std::string::npos)
      << xml;
}

TEST_F(EventLogTest, InitListsTheSourcesOfErrorReporting) {
  RunShell(ShellQuoted(WINSIM_TOOL) + " init");
  for (const wchar_t* source : {L"Application Error", L"Windows Error Reporting"}) {
    HKEY key = nullptr;
    EXPECT_EQ(
        RegOpenKeyExW(
            HKEY_LOCAL_MACHINE,
            (std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") + source).c_str(),
            0, KEY_READ | KEY_WOW64_64KEY, &key),
        ERROR_SUCCESS);
    RegCloseKey(key);
  }
}

}  // namespace
