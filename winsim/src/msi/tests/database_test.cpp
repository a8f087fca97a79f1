/*
 * Exercises the database, record and summary calls of the Windows Installer API on demo packages
 * and on files that are no packages. Values are read through handles: a database opens a view, the
 * view takes a parameter record, and fetching gives row records, each closed by the caller. The
 * tests also pin down how text lengths are reported and which errors bad input gives.
 */
#include <gtest/gtest.h>

#include <winsim/errors.h>
#include <winsim/msi.h>
#include <winsim/testing/machine_test.h>

namespace {

class Database : public winsim::testing::MachineTest {
 protected:
  std::wstring Demo() {
    // The build supplies a host path, while the installer calls take Windows paths.
    return machine().WindowsPath(std::filesystem::path(TEST_PACKAGES_DIR) / "demo-1.0.msi");
  }
};

// One field of the rows of a query with one "?" parameter.
std::vector<std::wstring> Query(MSIHANDLE db, const wchar_t* sql, const wchar_t* parameter) {
  std::vector<std::wstring> values;
  MSIHANDLE view = 0;
  EXPECT_EQ(MsiDatabaseOpenViewW(db, sql, &view), ERROR_SUCCESS);
  const MSIHANDLE record = MsiCreateRecord(1);
  MsiRecordSetStringW(record, 1, parameter);
  EXPECT_EQ(MsiViewExecute(view, record), ERROR_SUCCESS);
  MSIHANDLE row = 0;
  // Whatever status is not success ends the loop, so a failing fetch looks the same as the end of
  // the rows.
  while (MsiViewFetch(view, &row) == ERROR_SUCCESS) {
    wchar_t text[256];
    DWORD chars = 256;
    EXPECT_EQ(MsiRecordGetStringW(row, 1, text, &chars), ERROR_SUCCESS);
    // On success the count has become the text's length without its terminator, so it can size the
    // string directly.
    values.emplace_back(text, chars);
    MsiCloseHandle(row);
  }
  MsiViewClose(view);
  MsiCloseHandle(record);
  MsiCloseHandle(view);
  return values;
}

TEST_F(Database, ParameterisedViewsReadThePackage) {
  MSIHANDLE db = 0;
  ASSERT_EQ(MsiOpenDatabaseW(Demo().c_str(), MSIDBOPEN_READONLY, &db), ERROR_SUCCESS);
  const wchar_t* property = L"SELECT `Value` FROM `Property` WHERE `Property` = ?";
  EXPECT_EQ(Query(db, property, L"ProductVersion"), std::vector<std::wstring>{L"1.0.0.1"});
  EXPECT_EQ(Query(db, property, L"Nothing"), std::vector<std::wstring>{});
  const wchar_t* feature = L"SELECT `Feature_Parent` FROM `Feature` WHERE `Feature` = ?";
  EXPECT_EQ(Query(db, feature, L"Extra"), std::vector<std::wstring>{L"Core"});
  // The quotes belong to the value being compared and are not parsed as part of the query. No
  // feature has that whole text as its name, so no row comes back.
  EXPECT_EQ(Query(db, feature, L"Core' OR '1'='1"), std::vector<std::wstring>{});
  EXPECT_EQ(MsiCloseHandle(db), ERROR_SUCCESS);
  // The first close ended the handle's life, so a second one must be told that it is invalid.
  EXPECT_EQ(MsiCloseHandle(db), ERROR_INVALID_HANDLE);
}

// The summary's Template names the package's platform and languages.
TEST_F(Database, TheSummaryGivesThePackagesTemplate) {
  // Reads the template from an open database, or from the file at the path when the database
  // handle is 0. The path is ignored when there is a database.
  const auto templateOf = [](MSIHANDLE db, const std::wstring& path) {
    MSIHANDLE summary = 0;
    EXPECT_EQ(MsiGetSummaryInformationW(db, db ? nullptr : path.c_str(), 0, &summary), ERROR_SUCCESS);
    UINT type = 0;
    wchar_t text[4];
    DWORD chars = 4;
    EXPECT_EQ(MsiSummaryInfoGetPropertyW(summary, PID_TEMPLATE, &type, nullptr, nullptr, text, &chars),
              ERROR_MORE_DATA);
    // The short buffer made the call report the full length without the terminator. For x64;1033
    // that is 8, so the second call gets room for 9 characters.
    std::wstring value(chars + 1, L'\0');
    chars = static_cast<DWORD>(value.size());
    EXPECT_EQ(
        MsiSummaryInfoGetPropertyW(summary, PID_TEMPLATE, &type, nullptr, nullptr, value.data(), &chars),
        ERROR_SUCCESS);
    EXPECT_EQ(type, VT_LPSTR);
    // Drops the place kept for the terminator, which would otherwise make the comparison with the
    // expected text fail.
    value.resize(chars);
    EXPECT_EQ(MsiSummaryInfoGetPropertyW(summary, 20, &type, nullptr, nullptr, text, &chars),
              ERROR_UNKNOWN_PROPERTY);
    EXPECT_EQ(MsiCloseHandle(summary), ERROR_SUCCESS);
    return value;
  };
  MSIHANDLE db = 0;
  ASSERT_EQ(MsiOpenDatabaseW(Demo().c_str(), MSIDBOPEN_READONLY, &db), ERROR_SUCCESS);
  EXPECT_EQ(templateOf(db, L""), L"x64;1033");
  EXPECT_EQ(MsiCloseHandle(db), ERROR_SUCCESS);
  const std::wstring x86 =
      machine().WindowsPath(std::filesystem::path(TEST_PACKAGES_DIR) / "demo-2.0.1-x86.msi");
  EXPECT_EQ(templateOf(0, x86), L"Intel;1033");
  MSIHANDLE summary = 0;
  EXPECT_EQ(MsiGetSummaryInformationW(12345, nullptr, 0, &summary), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiGetSummaryInformationW(0, L"C:\\missing.msi", 0, &summary), ERROR_OPEN_FAILED);
}

TEST_F(Database, RecordTextsThatDoNotFitAnswerMoreData) {
  const MSIHANDLE record = MsiCreateRecord(2);
  ASSERT_EQ(MsiRecordSetStringW(record, 1, L"20.0.10.3187"), ERROR_SUCCESS);
  wchar_t wide[4];
  DWORD chars = 4;
  EXPECT_EQ(MsiRecordGetStringW(record, 1, wide, &chars), ERROR_MORE_DATA);
  // The count gives the whole text's 12 characters, although the buffer of 4 holds only three of
  // them and a terminator.
  EXPECT_EQ(chars, 12u);
  EXPECT_EQ(std::wstring(wide), L"20.");
  char narrow[13];
  chars = 13;
  EXPECT_EQ(MsiRecordGetStringA(record, 1, narrow, &chars), ERROR_SUCCESS);
  EXPECT_EQ(std::string(narrow), "20.0.10.3187");
  // One less than needed: the 12 characters would fit, but not their terminator.
  chars = 12;
  EXPECT_EQ(MsiRecordGetStringA(record, 1, narrow, &chars), ERROR_MORE_DATA);
  chars = 0;
  // Field 2 was never set and reads as empty text, which succeeds even without a buffer.
  EXPECT_EQ(MsiRecordGetStringW(record, 2, nullptr, &chars), ERROR_SUCCESS);
  EXPECT_EQ(chars, 0u);
  MsiCloseHandle(record);
}

TEST_F(Database, BadDatabasesAndHandlesAreRefused) {
  WriteFile(L"C:\\random.msi", std::string(3000, '\x5a'));
  WriteFile(L"C:\\empty.msi", "");
  MSIHANDLE db = 0;
  EXPECT_EQ(MsiOpenDatabaseW(L"C:\\missing.msi", MSIDBOPEN_READONLY, &db), ERROR_OPEN_FAILED);
  // For files that are not databases only the refusal matters, not which error it gives.
  EXPECT_NE(MsiOpenDatabaseW(L"C:\\random.msi", MSIDBOPEN_READONLY, &db), ERROR_SUCCESS);
  EXPECT_NE(MsiOpenDatabaseW(L"C:\\empty.msi", MSIDBOPEN_READONLY, &db), ERROR_SUCCESS);
  MSIHANDLE view = 0;
  EXPECT_EQ(MsiDatabaseOpenViewW(12345, L"SELECT * FROM `Property`", &view), ERROR_INVALID_HANDLE);
  ASSERT_EQ(MsiOpenDatabaseW(Demo().c_str(), MSIDBOPEN_READONLY, &db), ERROR_SUCCESS);
  // Bad syntax is reported when the view is opened, before anything is executed.
  EXPECT_EQ(MsiDatabaseOpenViewW(db, L"SELECT FROM WHERE", &view), ERROR_BAD_QUERY_SYNTAX);
  MsiCloseHandle(db);
}

}  // namespace
