/*
 * Checks owners and access lists of files on the simulated machine, set and read by path or by
 * handle. The helpers grant Everyone one entry and copy what the system reports into plain values,
 * which the tests compare. The fixture makes one file before each test, and the isAdmin setting
 * decides whether later calls run elevated. Some tests also work on the host's files directly, to
 * replace or link a file behind the API's back or to see the permission bits that a list leads to.
 */
#include <winsim/comdef.h>
#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/memory.h>
#include <winsim/security.h>
#include <winsim/shell.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/owners.h>
#include <winsim/text.h>

#include "sid_text.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One list entry with its SID as text, so that it outlives the descriptor it was read from and
// whole lists can be compared with ==.
struct Ace {
  BYTE type;
  BYTE flags;
  ACCESS_MASK mask;
  std::wstring sid;
  bool operator==(const Ace&) const = default;
};

// What Read found. When `error` is not ERROR_SUCCESS the other fields keep their defaults, so
// tests that look at them check `error` first or rely on a later comparison failing.
struct Security {
  DWORD error = ERROR_SUCCESS;
  bool isProtected = false;
  std::wstring owner;
  std::vector<Ace> entries;
};

// Goes by path, so a link gives the security of its target; OwnerOfEntry looks at the link itself.
Security Read(const std::wstring& path) {
  Security result;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  result.error = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                       nullptr, &dacl, nullptr, &sd);
  if (result.error != ERROR_SUCCESS) return result;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  // The conversion to bool turns the single control bit into true or false.
  result.isProtected = control & SE_DACL_PROTECTED;
  result.owner = SidText(owner);
  // Each entry is read through the allow layout: header, mask, then the SID starting at SidStart.
  // The type is kept so that a test can check it.
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    LPVOID raw = nullptr;
    GetAce(dacl, i, &raw);
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    result.entries.push_back({ace->Header.AceType, ace->Header.AceFlags, ace->Mask, SidText(&ace->SidStart)});
  }
  // The owner and the list point into this one descriptor, so it is freed only after their
  // contents have been copied.
  LocalFree(sd);
  return result;
}

// A list of one allow entry for Everyone.
struct WorldList {
  // The buffer's initializer runs before this body, so the list is built in zeroed memory. One
  // entry for Everyone takes 28 of the 64 bytes: 8 for the list header and 20 for the entry.
  explicit WorldList(ACCESS_MASK mask) {
    BYTE world[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(world);
    CreateWellKnownSid(WinWorldSid, nullptr, world, &size);
    InitializeAcl(acl(), sizeof(buffer), ACL_REVISION);
    AddAccessAllowedAce(acl(), ACL_REVISION, mask, world);
  }
  // Points into this object, so the WorldList must live until the call that uses the list has
  // returned.
  PACL acl() { return reinterpret_cast<PACL>(buffer); }
  alignas(4) BYTE buffer[64] = {};
};

// Sets one allow entry for Everyone.
DWORD GrantWorld(const std::wstring& path, ACCESS_MASK mask, SECURITY_INFORMATION extra) {
  // `extra` carries the protected or unprotected flag, or 0 for neither. The owner is not among
  // the flags, so the null owner passed below leaves it as it is.
  WorldList list(mask);
  // The API takes a mutable string, hence the copy.
  std::wstring name = path;
  return SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | extra, nullptr,
                               nullptr, list.acl(), nullptr);
}

// The same through a handle.
DWORD GrantWorldHeld(HANDLE handle, ACCESS_MASK mask) {
  // Protection is part of the request here, so a successful call shows up in Read as isProtected.
  WorldList list(mask);
  return SetSecurityInfo(handle, SE_FILE_OBJECT,
                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                         list.acl(), nullptr);
}

// The owner of the entry itself (a link is not followed), through its handle.
std::wstring OwnerOfEntry(const std::wstring& path) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens the link instead of its target, and
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory, such as a junction.
  // READ_CONTROL is enough to read the owner.
  const HANDLE entry =
      CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // This text and "unreadable" cannot equal a SID, so a failed step shows up as a readable
  // mismatch in the test.
  if (entry == INVALID_HANDLE_VALUE) return L"not opened";
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring text = L"unreadable";
  if (GetSecurityInfo(entry, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &sd) == ERROR_SUCCESS) {
    text = SidText(owner);
    LocalFree(sd);
  }
  CloseHandle(entry);
  return text;
}

class NamedSecurityTest : public winsim::testing::MachineTest {
 protected:
  const std::wstring file_ = L"C:\\ProgramData\\Quorvel 20\\app-config.json";
  void SetUp() override {
    // The base class goes first, so that its setup is done before the file is written.
    MachineTest::SetUp();
    WriteFile(file_, "{}");
  }
  // Saves a shortcut to `target` at `path` as the shell's link object does.
  static HRESULT SaveShortcut(const std::wstring& target, const std::wstring& path) {
    // S_FALSE, for a thread that is already initialized, counts as success and also needs the
    // matching CoUninitialize below.
    if (const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr)) return hr;
    HRESULT hr = S_OK;
    {
      // The inner block makes both smart pointers release their objects before CoUninitialize
      // runs.
      IShellLinkWPtr shellLink;
      hr = shellLink.CreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER);
      // Constructing from another interface pointer queries for IPersistFile. A null result after
      // a successful creation means the interface is not there, which becomes E_NOINTERFACE below.
      IPersistFilePtr file(SUCCEEDED(hr) ? shellLink.GetInterfacePtr() : nullptr);
      if (file) {
        shellLink->SetPath(target.c_str());
        hr = file->Save(path.c_str(), TRUE);
      } else if (SUCCEEDED(hr)) {
        hr = E_NOINTERFACE;
      }
    }
    CoUninitialize();
    return hr;
  }
};

TEST_F(NamedSecurityTest, NewFileInheritsTheMachineDefaults) {
  const Security s = Read(file_);
  ASSERT_EQ(s.error, ERROR_SUCCESS);
  EXPECT_FALSE(s.isProtected);
  EXPECT_EQ(s.owner, L"S-1-5-32-544");
  ASSERT_EQ(s.entries.size(), 3u);
  // Equality, not a bit test: the entries must carry the inherited flag and no other.
  for (const Ace& e : s.entries) EXPECT_EQ(e.flags, INHERITED_ACE);

  // An elevated program makes the administrators' files.
  const std::wstring made = L"C:\\ProgramData\\Quorvel 20\\made.json";
  const HANDLE file = CreateFileW(made.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The file was opened without sharing, so the handle is closed before the owner is read.
  CloseHandle(file);
  EXPECT_EQ(Read(made).owner, L"S-1-5-32-544");
  // And its shortcuts and links.
  const std::wstring shortcut = L"C:\\ProgramData\\Quorvel 20\\Quorvel 20.lnk";
  const std::wstring link = L"C:\\ProgramData\\Quorvel 20\\link.json";
  ASSERT_EQ(SaveShortcut(file_, shortcut), S_OK);
  // No flag is needed while elevated; the test without elevation passes the one for unprivileged
  // creation.
  ASSERT_TRUE(CreateSymbolicLinkW(link.c_str(), file_.c_str(), 0));
  EXPECT_EQ(Read(shortcut).owner, L"S-1-5-32-544");
  EXPECT_EQ(OwnerOfEntry(link), L"S-1-5-32-544");
}

// What a program running without elevation makes belongs to the standard
// user, also under a later name and outside the user's profile.
TEST_F(NamedSecurityTest, ProgramsWithoutElevationMakeTheUsersFiles) {
  // SetUp has already made file_ by now, so that file still belongs to the administrators and
  // serves as the contrast below.
  SetSetting("/isAdmin", "false");
  const std::wstring folder = L"C:\\ProgramData\\Quorvel 20\\Installation";
  const std::wstring file = folder + L"\\app-config.json";
  const std::wstring copy = folder + L"\\copy.json";
  const std::wstring shortcut = folder + L"\\Quorvel 20.lnk";
  const std::wstring link = folder + L"\\link.json";
  const std::wstring junction = folder + L"\\junction";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const HANDLE made =
      CreateFileW((file + L".new").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  CloseHandle(made);
  // The file gets its final name by a move, so the owner must follow it from the ".new" name.
  ASSERT_TRUE(MoveFileExW((file + L".new").c_str(), file.c_str(), 0));
  // The source belongs to the administrators, but the copy is a new file and must belong to the
  // user.
  ASSERT_TRUE(CopyFileW(file_.c_str(), copy.c_str(), TRUE));
  ASSERT_EQ(SaveShortcut(file_, shortcut), S_OK);
  ASSERT_TRUE(CreateSymbolicLinkW(link.c_str(), file_.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
  ASSERT_TRUE(winsim::files::CreateJunction(junction, L"C:\\ProgramData"));
  // The link and the junction are left out here because Read would report their targets;
  // OwnerOfEntry checks them below.
  for (const std::wstring& path : {folder, file, copy, shortcut}) {
    SCOPED_TRACE(winsim::ToUtf8(path));
    const Security s = Read(path);
    ASSERT_EQ(s.error, ERROR_SUCCESS);
    EXPECT_EQ(s.owner, machine().UserSid());
  }
  // A link is the user's itself; what it leads to keeps its owner.
  for (const std::wstring& path : {link, junction})
    EXPECT_EQ(OwnerOfEntry(path), machine().UserSid()) << winsim::ToUtf8(path);
  EXPECT_EQ(Read(link).owner, L"S-1-5-32-544");
  // What stood there before keeps its owner, also a shortcut written over.
  EXPECT_EQ(Read(file_).owner, L"S-1-5-32-544");
  const std::wstring administrators = L"C:\\ProgramData\\Quorvel 20\\Quorvel 20.lnk";
  WriteFile(administrators, "an administrator's shortcut");
  // The setting is still off, so this save runs as the user. The owner must stay because the file
  // was there before.
  ASSERT_EQ(SaveShortcut(file_, administrators), S_OK);
  EXPECT_EQ(Read(administrators).owner, L"S-1-5-32-544");
}

TEST_F(NamedSecurityTest, ProtectedListReplacesEveryEntry) {
  ASSERT_EQ(GrantWorld(file_, 0x12019F, PROTECTED_DACL_SECURITY_INFORMATION), ERROR_SUCCESS);
  // The second, identical call shows that the list is replaced and not added to: one entry is
  // expected, not two.
  ASSERT_EQ(GrantWorld(file_, 0x12019F, PROTECTED_DACL_SECURITY_INFORMATION), ERROR_SUCCESS);
  const Security s = Read(file_);
  EXPECT_TRUE(s.isProtected);
  EXPECT_EQ(s.owner, L"S-1-5-32-544");
  EXPECT_EQ(s.entries, (std::vector<Ace>{{ACCESS_ALLOWED_ACE_TYPE, 0, 0x12019F, L"S-1-1-0"}}));
  // The list for Everyone also shows in the host file's bits for others. 0x12019F gives read and
  // write without execute, while 0x120089 further down takes write away again.
  const fs::perms perms = fs::status(Host(file_)).permissions();
  EXPECT_NE(perms & fs::perms::others_write, fs::perms::none);
  EXPECT_NE(perms & fs::perms::others_read, fs::perms::none);
  EXPECT_EQ(perms & fs::perms::others_exec, fs::perms::none);

  // Unprotecting brings the inherited entries back after the explicit one.
  ASSERT_EQ(GrantWorld(file_, 0x120089, UNPROTECTED_DACL_SECURITY_INFORMATION), ERROR_SUCCESS);
  const Security u = Read(file_);
  EXPECT_FALSE(u.isProtected);
  // The one explicit entry plus the three inherited ones that a new file has.
  ASSERT_EQ(u.entries.size(), 4u);
  EXPECT_EQ(u.entries[0], (Ace{ACCESS_ALLOWED_ACE_TYPE, 0, 0x120089, L"S-1-1-0"}));
  EXPECT_EQ(fs::status(Host(file_)).permissions() & fs::perms::others_write, fs::perms::none);
}

TEST_F(NamedSecurityTest, MissingObjectsAndOtherFailures) {
  EXPECT_EQ(GrantWorld(L"C:\\ProgramData\\Quorvel 20\\missing.json", 1, 0), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GrantWorld(L"C:\\ProgramData\\NoSuchFolder\\missing.json", 1, 0), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Read(L"C:\\ProgramData\\Quorvel 20\\missing.json").error, ERROR_FILE_NOT_FOUND);
  // The failed calls must not have created the file.
  EXPECT_FALSE(fs::exists(Host(L"C:\\ProgramData\\Quorvel 20\\missing.json")));
  std::wstring name = file_;
  // Both calls pass a null list and differ in the object type alone, so the type must be refused
  // before the list is looked at.
  EXPECT_EQ(SetNamedSecurityInfoW(name.data(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  nullptr, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  nullptr, nullptr),
            ERROR_INVALID_ACL);
}

TEST_F(NamedSecurityTest, UserWithoutRightsCannotChangeTheList) {
  SetSetting("/isAdmin", "false");
  EXPECT_EQ(GrantWorld(file_, 0x1F01FF, PROTECTED_DACL_SECURITY_INFORMATION), ERROR_ACCESS_DENIED);
  // The refused call must leave the list unchanged, not just return an error.
  EXPECT_FALSE(Read(file_).isProtected);

  // A file the user owns (created while not elevated) may be changed by the user.
  const std::wstring own = L"C:\\Users\\User\\AppData\\Roaming\\own.txt";
  WriteFile(own, "x");
  EXPECT_EQ(GrantWorld(own, 0x120089, PROTECTED_DACL_SECURITY_INFORMATION), ERROR_SUCCESS);
}

TEST_F(NamedSecurityTest, ReplacedFileStartsAfresh) {
  ASSERT_EQ(GrantWorld(file_, 0x1F01FF, PROTECTED_DACL_SECURITY_INFORMATION), ERROR_SUCCESS);
  // The file is removed on the host, past the simulated API. A list remembered by path alone would
  // wrongly pass to the new file of the same name.
  fs::remove(Host(file_));
  WriteFile(file_, "{\"new\":1}");
  EXPECT_FALSE(Read(file_).isProtected);
}

TEST_F(NamedSecurityTest, LinksAreFollowed) {
  const std::wstring link = L"C:\\ProgramData\\link.json";
  fs::create_symlink(Host(file_), Host(L"C:\\ProgramData") / "link.json");
  ASSERT_EQ(GrantWorld(link, 0x120089, PROTECTED_DACL_SECURITY_INFORMATION), ERROR_SUCCESS);
  // The list was set through the link and is read here by the target's own name, which shows that
  // the target was changed.
  EXPECT_TRUE(Read(file_).isProtected);
}

// The owner of the file a handle holds, as text; the error otherwise.
std::wstring HeldOwner(HANDLE handle, DWORD& error) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  error = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                          nullptr, &sd);
  if (error != ERROR_SUCCESS) return {};
  const std::wstring text = SidText(owner);
  LocalFree(sd);
  return text;
}

// The owner is the one of the file the handle holds: a file a user made and
// put in its place after it was opened changes nothing.
TEST_F(NamedSecurityTest, HandleGivesTheOwnerOfTheFileItHolds) {
  // FILE_SHARE_DELETE is what allows a file to be renamed or deleted while it is open. The rename
  // below is made on the host.
  const HANDLE held = CreateFileW(file_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  fs::rename(Host(file_), Host(file_ + L".old"));
  WriteFile(file_, "{}");
  // From here the old name leads to the user's file while `held` still refers to the
  // administrators' file, now named ".old". An owner looked up by the remembered path would be the
  // wrong one.
  ASSERT_EQ(winsim::testing::GiveToTheUser(file_), static_cast<DWORD>(ERROR_SUCCESS));
  const HANDLE made =
      CreateFileW(file_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);

  DWORD error = 0;
  EXPECT_EQ(HeldOwner(made, error), machine().UserSid());
  EXPECT_EQ(HeldOwner(held, error), L"S-1-5-32-544");
  EXPECT_EQ(error, ERROR_SUCCESS);
  CloseHandle(made);
  CloseHandle(held);

  // A process handle is not a file, so the call fails and the text is empty.
  EXPECT_EQ(HeldOwner(GetCurrentProcess(), error), L"");
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A list set through a handle reaches the file the handle holds, under the
// name it has by now: a link a user put at its old name is not followed. The
// handle must have been opened to change the list.
TEST_F(NamedSecurityTest, HandleChangesTheListOfTheFileItHolds) {
  const std::wstring victim = L"C:\\Windows\\System32\\victim.dll";
  const std::wstring moved = file_ + L".moved";
  WriteFile(victim, "x");
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // WRITE_DAC is the right that matters: `reader` is opened on the same file without it and must
  // be refused. Both handles share reading, writing and deleting so that they can be open
  // together.
  const HANDLE held =
      CreateFileW(file_.c_str(), GENERIC_WRITE | WRITE_DAC, share, nullptr, OPEN_EXISTING, 0, nullptr);
  const HANDLE reader = CreateFileW(file_.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  fs::rename(Host(file_), Host(moved));
  // The old name now leads to the victim, so a change made by that name would land on a system
  // file.
  fs::create_symlink(Host(victim), Host(file_));

  // The refusal is tested before the successful call, since afterwards the list would be protected
  // anyway and the check of isProtected would show nothing.
  EXPECT_EQ(GrantWorldHeld(reader, 0x12019F), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(Read(moved).isProtected);
  EXPECT_EQ(GrantWorldHeld(held, 0x12019F), static_cast<DWORD>(ERROR_SUCCESS));
  const Security s = Read(moved);
  EXPECT_TRUE(s.isProtected);
  EXPECT_EQ(s.entries, (std::vector<Ace>{{ACCESS_ALLOWED_ACE_TYPE, 0, 0x12019F, L"S-1-1-0"}}));
  EXPECT_NE(fs::status(Host(moved)).permissions() & fs::perms::others_write, fs::perms::none);
  // Neither the victim's list nor its host permission bits may have changed.
  EXPECT_FALSE(Read(victim).isProtected);
  EXPECT_EQ(fs::status(Host(victim)).permissions() & fs::perms::others_write, fs::perms::none);
  CloseHandle(reader);
  CloseHandle(held);

  EXPECT_EQ(GrantWorldHeld(GetCurrentProcess(), 1), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
