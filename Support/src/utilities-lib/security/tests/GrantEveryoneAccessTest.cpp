/*
 * Tests GrantEveryoneAccess on a simulated machine by opening a file, folder or link with
 * OpenHeld, applying the list through that handle and reading the outcome back by path with Read.
 * Comparing the path's state with the handle's target shows which object was really changed. The
 * fixture holds the usual file name and the single entry expected after a successful call.
 */
#include <gtest/gtest.h>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/memory.h>
#include <winsim/security.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include <filesystem>
#include <string>
#include <vector>

#include "security/GrantEveryoneAccess.h"

namespace {

namespace fs = std::filesystem;

struct Dacl {
  bool isProtected = false;
  std::wstring owner;
  // The flags tell an inherited entry from the file's own, through INHERITED_ACE.
  std::vector<std::tuple<BYTE, BYTE, ACCESS_MASK, std::wstring>> entries;  // type, flags, mask, SID
};

// Turns a SID into text so that it can be compared by value and kept after the descriptor it
// points into is freed.
std::wstring SidText(PSID sid) {
  LPWSTR text = nullptr;
  ConvertSidToStringSidW(sid, &text);
  std::wstring result(text);
  LocalFree(text);
  return result;
}

// Takes a snapshot of owner, protection and entries. A failed read is recorded as a test failure
// and gives an empty Dacl, so callers that index entries need a file that has some.
Dacl Read(const std::wstring& path) {
  PSID owner = nullptr;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  Dacl result;
  EXPECT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                  &acl, nullptr, &sd),
            ERROR_SUCCESS);
  if (!sd) return result;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  result.isProtected = control & SE_DACL_PROTECTED;
  result.owner = SidText(owner);
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    LPVOID raw = nullptr;
    GetAce(acl, i, &raw);
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    result.entries.emplace_back(ace->Header.AceType, ace->Header.AceFlags, ace->Mask,
                                SidText(&ace->SidStart));
  }
  LocalFree(sd);
  return result;
}

// The file or folder `path` itself (a link is not followed) opened with `access`.
HANDLE OpenHeld(const std::wstring& path, ACCESS_MASK access) {
  // FILE_SHARE_DELETE lets a test rename the file while the handle is open, and
  // FILE_FLAG_BACKUP_SEMANTICS is what allows a folder to be opened at all.
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

class GrantEveryoneAccessTest : public winsim::testing::MachineTest {
 protected:
  const std::wstring file_ = L"C:\\ProgramData\\Quorvel 20\\Installation\\app-config.json";
  // The mask is 0x00120089 | 0x00120116 = 0x12019F. Flags of 0 mean that the entry is the file's
  // own and is not passed on to children; S-1-1-0 is Everyone.
  const decltype(Dacl::entries) shared_ = {{ACCESS_ALLOWED_ACE_TYPE, 0, 0x12019F, L"S-1-1-0"}};
};

TEST_F(GrantEveryoneAccessTest, OneProtectedEntryForEveryoneReplacesInheritedOnes) {
  WriteFile(file_, "{}");
  const Dacl before = Read(file_);
  ASSERT_FALSE(before.entries.empty());
  // Makes sure the file starts with an inherited entry; otherwise the test would not show that
  // inherited entries are replaced.
  ASSERT_EQ(std::get<1>(before.entries[0]) & INHERITED_ACE, INHERITED_ACE);

  const HANDLE file = OpenHeld(file_, WRITE_DAC);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The second round applies the list to a file that already has it, and must leave one entry, not
  // two.
  for (int call = 0; call < 2; ++call) {
    // An arbitrary value that must be gone afterwards, which proves that success also writes the
    // last error.
    SetLastError(12345);
    EXPECT_TRUE(GrantEveryoneAccess(file));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    const Dacl after = Read(file_);
    EXPECT_TRUE(after.isProtected);
    EXPECT_EQ(after.entries, shared_);
    EXPECT_EQ(after.owner, before.owner);
  }
  CloseHandle(file);
  // Everyone reads and writes, but may not delete the file or change its owner or access list.
  const ACCESS_MASK mask = std::get<2>(Read(file_).entries[0]);
  EXPECT_EQ(mask & (DELETE | WRITE_DAC | WRITE_OWNER), 0u);
}

// The list goes to the file held, not to what stands at its name by now: a
// file renamed away and replaced by another, or by nothing, hands nothing
// else to Everyone and creates nothing.
TEST_F(GrantEveryoneAccessTest, TheHeldFileIsChangedWhateverStandsAtItsName) {
  const std::wstring moved = L"C:\\ProgramData\\Quorvel 20\\Installation\\moved.json";
  const std::wstring other = L"C:\\ProgramData\\Quorvel 20\\Installation\\other.json";
  WriteFile(file_, "{}");
  WriteFile(other, "{}");
  const HANDLE file = OpenHeld(file_, WRITE_DAC);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // From here the handle's file is called moved.json and nothing stands at file_, so the first
  // call would show up as a new file there if it went by name.
  ASSERT_TRUE(MoveFileExW(file_.c_str(), moved.c_str(), 0));
  EXPECT_TRUE(GrantEveryoneAccess(file));
  EXPECT_FALSE(fs::exists(Host(file_)));
  // Now another file takes the old name, and the second call must pass it by as well.
  ASSERT_TRUE(MoveFileExW(other.c_str(), file_.c_str(), 0));
  EXPECT_TRUE(GrantEveryoneAccess(file));
  CloseHandle(file);
  EXPECT_EQ(Read(moved).entries, shared_);
  // This is the former other.json; a protected list on it would mean that the call had followed
  // the name.
  EXPECT_FALSE(Read(file_).isProtected);
}

TEST_F(GrantEveryoneAccessTest, FolderLikeFile) {
  const std::wstring folder = L"C:\\ProgramData\\Quorvel 20\\Installation\\logs";
  fs::create_directories(Host(folder));
  const HANDLE held = OpenHeld(folder, WRITE_DAC);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(GrantEveryoneAccess(held));
  CloseHandle(held);
  EXPECT_EQ(Read(folder).entries, shared_);
}

// A link opened as itself is no way to the file it points to.
TEST_F(GrantEveryoneAccessTest, ALinkHeldHandsNothingOn) {
  const std::wstring target = L"C:\\Windows\\win.ini";
  WriteFile(target, "x");
  // The content does not matter; the symlink made next needs its folder to exist.
  WriteFile(L"C:\\ProgramData\\Quorvel 20\\Installation\\placeholder", "");
  fs::create_symlink(Host(target), Host(L"C:\\ProgramData\\Quorvel 20\\Installation") / "link.json");
  ASSERT_TRUE(
      winsim::files::CreateJunction(L"C:\\ProgramData\\Quorvel 20\\Installation\\logs", L"C:\\Windows"));
  for (const wchar_t* path : {L"C:\\ProgramData\\Quorvel 20\\Installation\\link.json",
                              L"C:\\ProgramData\\Quorvel 20\\Installation\\logs"}) {
    const HANDLE link = OpenHeld(path, WRITE_DAC);
    ASSERT_NE(link, INVALID_HANDLE_VALUE) << winsim::ToUtf8(path);
    // The result is not checked, because the test is only about what lies behind the link: neither
    // the target file nor the Windows folder may end up with a protected list.
    GrantEveryoneAccess(link);
    CloseHandle(link);
    EXPECT_FALSE(Read(target).isProtected) << winsim::ToUtf8(path);
    EXPECT_FALSE(Read(L"C:\\Windows").isProtected) << winsim::ToUtf8(path);
  }
}

TEST_F(GrantEveryoneAccessTest, FailureIsLeftInLastError) {
  WriteFile(file_, "{}");
  const HANDLE readOnly = OpenHeld(file_, GENERIC_READ);
  const HANDLE file = OpenHeld(file_, WRITE_DAC);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  struct Case {
    const char* what;
    HANDLE handle;
    bool administrator;
    DWORD error;
  };
  // Each case has one cause of failure. The last one uses the handle that does have WRITE_DAC, so
  // only the missing administrator setting can make it fail.
  for (const Case& c : {Case{"no WRITE_DAC", readOnly, true, ERROR_ACCESS_DENIED},
                        Case{"no handle", INVALID_HANDLE_VALUE, true, ERROR_INVALID_HANDLE},
                        Case{"not administrator", file, false, ERROR_ACCESS_DENIED}}) {
    SetSetting("/isAdmin", c.administrator ? "true" : "false");
    // Cleared before each call so that an error left by the previous case cannot pass for this
    // one's.
    SetLastError(0);
    EXPECT_FALSE(GrantEveryoneAccess(c.handle)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  CloseHandle(readOnly);
  CloseHandle(file);
  // A successful call would have left a protected list, so this shows that none of the failed ones
  // changed the file.
  EXPECT_FALSE(Read(file_).isProtected);
}

}  // namespace
