/*
 * Checks how registry keys opened inside a transaction behave: what the transaction reads back,
 * what an outside caller reads, and what remains once it commits, rolls back or is dropped. The
 * transaction tests mostly write through a transacted key, then compare GetString on that key with
 * Stored, which opens a separate key outside the transaction. WriteStored puts values in place
 * without a transaction, as a starting state or a control. Two tests switch on refusals with
 * SetSetting, so where that call stands decides which operation is refused. The last test uses an
 * ordinary key and no transaction.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/ktm.h>
#include <winsim/registry.h>
#include <winsim/testing/machine_test.h>

#include "string_values.h"

namespace {

using registry_tests::GetString;
using registry_tests::SetString;
using winsim::testing::MachineTest;

// HKEY_LOCAL_MACHINE\SOFTWARE has separate 32-bit and 64-bit views, so writes and checks must name
// the same one; otherwise "<no key>" could just mean that the wrong view was read.
constexpr REGSAM kView64 = KEY_WOW64_64KEY;

class TransactedKeyTest : public MachineTest {
 protected:
  // Failure comes back as INVALID_HANDLE_VALUE, not null, so a check has to compare with that.
  static HANDLE NewTransaction() { return CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr); }
  // The caller closes the returned key. A failed create is recorded without ending the test,
  // because a fatal gtest assertion cannot be used in a function that returns a value.
  static HKEY CreateIn(HANDLE transaction, HKEY root, const wchar_t* path, REGSAM sam = KEY_ALL_ACCESS,
                       DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyTransactedW(root, path, 0, nullptr, 0, sam, nullptr, &key, disposition, transaction,
                                      nullptr),
              ERROR_SUCCESS);
    return key;
  }
  // The value as a caller outside any transaction reads it; "<no key>" when the key is missing.
  static std::wstring Stored(HKEY root, const wchar_t* path, const wchar_t* name, REGSAM view = 0) {
    HKEY key = nullptr;
    // Any failed open gives "<no key>", while "<missing>" from GetString means the key opened but
    // the value could not be read.
    if (RegOpenKeyExW(root, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return L"<no key>";
    std::wstring text = GetString(key, name);
    RegCloseKey(key);
    return text;
  }
  static void WriteStored(HKEY root, const wchar_t* path, const wchar_t* name, const std::wstring& text,
                          REGSAM view = 0) {
    HKEY key = nullptr;
    // A fatal failure here returns from this helper only; the calling test carries on.
    ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_WRITE | view, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(SetString(key, name, text), ERROR_SUCCESS);
    RegCloseKey(key);
  }
};

TEST_F(TransactedKeyTest, WritesAreSeenByNobodyElseUntilTheCommitAppliesThemAll) {
  WriteStored(HKEY_CURRENT_USER, L"Software\\Old", L"kept", L"before");
  WriteStored(HKEY_CURRENT_USER, L"Software\\Old", L"gone", L"before");
  const HANDLE transaction = NewTransaction();
  ASSERT_NE(transaction, INVALID_HANDLE_VALUE);
  // Zero is neither of the two dispositions, so the check below also proves that the call filled
  // it in.
  DWORD disposition = 0;
  // Software\New does not exist either, so this one call has to create two levels; the parent is
  // checked for leaks below as well.
  HKEY made = CreateIn(transaction, HKEY_CURRENT_USER, L"Software\\New\\Entry", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  HKEY old = nullptr;
  ASSERT_EQ(RegOpenKeyTransactedW(HKEY_CURRENT_USER, L"Software\\Old", 0, KEY_ALL_ACCESS, &old, transaction,
                                  nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(SetString(made, L"a", L"1"), ERROR_SUCCESS);
  EXPECT_EQ(SetString(made, L"b", L"2"), ERROR_SUCCESS);
  EXPECT_EQ(SetString(old, L"kept", L"after"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(old, L"gone"), ERROR_SUCCESS);
  // A missing value is reported at the delete itself, and this failed call does not stop the later
  // commit.
  EXPECT_EQ(RegDeleteValueW(old, L"never"), ERROR_FILE_NOT_FOUND);

  // The transaction sees its own writes through the key; everybody else sees the stored values.
  EXPECT_EQ(GetString(made, L"a"), L"1");
  EXPECT_EQ(GetString(old, L"kept"), L"after");
  EXPECT_EQ(GetString(old, L"gone"), L"<missing>");
  EXPECT_EQ(Stored(HKEY_CURRENT_USER, L"Software\\New\\Entry", L"a"), L"<no key>");
  EXPECT_EQ(Stored(HKEY_CURRENT_USER, L"Software\\New", L"a"), L"<no key>");
  EXPECT_EQ(Stored(HKEY_CURRENT_USER, L"Software\\Old", L"kept"), L"before");
  EXPECT_EQ(Stored(HKEY_CURRENT_USER, L"Software\\Old", L"gone"), L"before");

  ASSERT_TRUE(CommitTransaction(transaction));
  EXPECT_EQ(Stored(HKEY_CURRENT_USER, L"Software\\New\\Entry", L"a"), L"1");
  EXPECT_EQ(Stored(HKEY_CURRENT_USER, L"Software\\New\\Entry", L"b"), L"2");
  EXPECT_EQ(Stored(HKEY_CURRENT_USER, L"Software\\Old", L"kept"), L"after");
  EXPECT_EQ(Stored(HKEY_CURRENT_USER, L"Software\\Old", L"gone"), L"<missing>");

  // Once committed, the transaction takes no more writes.
  EXPECT_EQ(SetString(made, L"c", L"3"), static_cast<LSTATUS>(ERROR_TRANSACTION_NOT_ACTIVE));
  EXPECT_FALSE(CommitTransaction(transaction));
  EXPECT_EQ(GetLastError(), ERROR_TRANSACTION_ALREADY_COMMITTED);
  EXPECT_EQ(RegCloseKey(made), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(old), ERROR_SUCCESS);
  // The second close fails because the first one already released the handle.
  EXPECT_EQ(RegCloseKey(made), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(transaction));
}

// However a transaction ends without its commit, none of its writes is stored.
TEST_F(TransactedKeyTest, AnEndWithoutCommitLeavesNothing) {
  // CloseTransaction closes the key before the transaction, CloseTransactionFirst the other way
  // round.
  enum class End { Rollback, CloseTransaction, CloseTransactionFirst };
  // The rounds share one path, so a write leaking from one round would also be there in the next.
  for (const End end : {End::Rollback, End::CloseTransaction, End::CloseTransactionFirst}) {
    SCOPED_TRACE(static_cast<int>(end));
    const HANDLE transaction = NewTransaction();
    HKEY key = CreateIn(transaction, HKEY_CURRENT_USER, L"Software\\Dropped");
    EXPECT_EQ(SetString(key, L"a", L"1"), ERROR_SUCCESS);
    if (end == End::Rollback) {
      EXPECT_TRUE(RollbackTransaction(transaction));
      EXPECT_FALSE(CommitTransaction(transaction));
      EXPECT_EQ(GetLastError(), ERROR_TRANSACTION_ALREADY_ABORTED);
    }
    if (end == End::CloseTransactionFirst) {
      EXPECT_TRUE(CloseHandle(transaction));
      // The key is still open, yet closing the transaction's handle has already ended the
      // transaction.
      EXPECT_EQ(SetString(key, L"b", L"2"), static_cast<LSTATUS>(ERROR_TRANSACTION_NOT_ACTIVE));
    }
    RegCloseKey(key);
    // In the remaining case the handle was closed above and must not be closed twice.
    if (end != End::CloseTransactionFirst) {
      EXPECT_TRUE(CloseHandle(transaction));
    }
    EXPECT_EQ(Stored(HKEY_CURRENT_USER, L"Software\\Dropped", L"a"), L"<no key>");
  }
}

TEST_F(TransactedKeyTest, AProcessEndedBeforeItsCommitLeavesNothing) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit with the transaction still open, skipping the fixture's
  // teardown and the rest of the test run; its exit code carries any recorded failure to the
  // parent.
  if (child == 0) {
    // This plain write is the control: the parent finding "yes" proves that the child reached the
    // same registry, so the absent Entry key is due to the missing commit.
    WriteStored(HKEY_CURRENT_USER, L"Software\\Child", L"ran", L"yes");
    const HANDLE transaction = NewTransaction();
    HKEY key = CreateIn(transaction, HKEY_CURRENT_USER, L"Software\\Child\\Entry");
    SetString(key, L"a", L"1");
    SetString(key, L"b", L"2");
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Stored(HKEY_CURRENT_USER, L"Software\\Child", L"ran"), L"yes");
  EXPECT_EQ(Stored(HKEY_CURRENT_USER, L"Software\\Child\\Entry", L"a"), L"<no key>");
}

// A write refused while the commit applies the transaction fails the commit, and no write of it is kept.
TEST_F(TransactedKeyTest, ARefusedWriteFailsTheWholeCommit) {
  const HANDLE transaction = NewTransaction();
  HKEY first = CreateIn(transaction, HKEY_LOCAL_MACHINE, L"SOFTWARE\\First", KEY_ALL_ACCESS | kView64);
  HKEY second = CreateIn(transaction, HKEY_LOCAL_MACHINE, L"SOFTWARE\\Second", KEY_ALL_ACCESS | kView64);
  EXPECT_EQ(SetString(first, L"a", L"1"), ERROR_SUCCESS);
  EXPECT_EQ(SetString(second, L"b", L"2"), ERROR_SUCCESS);
  // Set only after both writes were accepted, so the refusal first shows at the commit. The raw
  // string keeps the doubled backslashes, which JSON reads as HKLM\SOFTWARE\Second.
  SetSetting("/failures/registry", R"({"denyWrite": ["HKLM\\SOFTWARE\\Second"]})");
  EXPECT_FALSE(CommitTransaction(transaction));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // First is not on the deny list; its absence shows that the refusal of Second undid it too.
  EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, L"SOFTWARE\\First", L"a", kView64), L"<no key>");
  EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Second", L"b", kView64), L"<no key>");
  // The failed commit ended the transaction, so it cannot be written to again for another try.
  EXPECT_EQ(SetString(first, L"a", L"1"), static_cast<LSTATUS>(ERROR_TRANSACTION_NOT_ACTIVE));

  // A key refused from the start is refused when it is opened.
  const HANDLE later = NewTransaction();
  HKEY refused = nullptr;
  EXPECT_EQ(RegCreateKeyTransactedW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Second", 0, nullptr, 0,
                                    KEY_WRITE | kView64, nullptr, &refused, nullptr, later, nullptr),
            ERROR_ACCESS_DENIED);
  // Third is not denied, so the error comes from the null transaction handle.
  EXPECT_EQ(RegCreateKeyTransactedW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Third", 0, nullptr, 0,
                                    KEY_WRITE | kView64, nullptr, &refused, nullptr, nullptr, nullptr),
            ERROR_INVALID_HANDLE);
  RegCloseKey(first);
  RegCloseKey(second);
  CloseHandle(transaction);
  CloseHandle(later);
}

TEST_F(TransactedKeyTest, AKeyOpenedForReadingTakesNoWrite) {
  WriteStored(HKEY_CURRENT_USER, L"Software\\Read", L"a", L"1");
  const HANDLE transaction = NewTransaction();
  HKEY key = nullptr;
  ASSERT_EQ(
      RegOpenKeyTransactedW(HKEY_CURRENT_USER, L"Software\\Read", 0, KEY_READ, &key, transaction, nullptr),
      ERROR_SUCCESS);
  // The access asked for at the open is enforced at the write call, not put off until a commit.
  EXPECT_EQ(SetString(key, L"a", L"2"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(key, L"a"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetString(key, L"a"), L"1");
  // Opening, unlike creating, does not make a missing key, even in a transaction.
  EXPECT_EQ(
      RegOpenKeyTransactedW(HKEY_CURRENT_USER, L"Software\\Missing", 0, KEY_READ, &key, transaction, nullptr),
      ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  CloseHandle(transaction);
}

TEST_F(TransactedKeyTest, AnInjectedFailureRefusesWritesOfTheNamedValue) {
  // The number is the error the write returns: 5 is ERROR_ACCESS_DENIED. The name matches without
  // regard to case, so "SECOND" is refused while "First" goes through.
  SetSetting("/failures/RegSetValueExW", R"({"Second": 5})");
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Injected", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(SetString(key, L"First", L"1"), ERROR_SUCCESS);
  EXPECT_EQ(SetString(key, L"SECOND", L"2"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetString(key, L"Second"), L"<missing>");
  RegCloseKey(key);
}

}  // namespace
