#include <gtest/gtest.h>

#include <winsim/errors.h>
#include <winsim/files.h>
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
  std::vector<std::tuple<BYTE, BYTE, ACCESS_MASK, std::wstring>> entries;  // type, flags, mask, SID
};

std::wstring SidText(PSID sid) {
  LPWSTR text = nullptr;
  ConvertSidToStringSidW(sid, &text);
  std::wstring result(text);
  LocalFree(text);
  return result;
}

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

class GrantEveryoneAccessTest : public winsim::testing::MachineTest {
 protected:
  const std::wstring file_ = L"C:\\ProgramData\\Quorvel 20\\Installation\\app-config.json";
  const decltype(Dacl::entries) shared_ = {{ACCESS_ALLOWED_ACE_TYPE, 0, 0x12019F, L"S-1-1-0"}};
};

TEST_F(GrantEveryoneAccessTest, OneProtectedEntryForEveryoneReplacesInheritedOnes) {
  WriteFile(file_, "{}");
  const Dacl before = Read(file_);
  ASSERT_FALSE(before.entries.empty());
  ASSERT_EQ(std::get<1>(before.entries[0]) & INHERITED_ACE, INHERITED_ACE);

  for (int call = 0; call < 2; ++call) {
    SetLastError(12345);
    GrantEveryoneAccess(file_);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    const Dacl after = Read(file_);
    EXPECT_TRUE(after.isProtected);
    EXPECT_EQ(after.entries, shared_);
    EXPECT_EQ(after.owner, before.owner);
  }
  // Everyone reads and writes, but may not delete the file or change its owner or access list.
  const ACCESS_MASK mask = std::get<2>(Read(file_).entries[0]);
  EXPECT_EQ(mask & (DELETE | WRITE_DAC | WRITE_OWNER), 0u);
}

TEST_F(GrantEveryoneAccessTest, MissingPathIsLeftAlone) {
  SetLastError(12345);
  GrantEveryoneAccess(L"C:\\ProgramData\\Quorvel 20\\Installation\\missing.json");
  GrantEveryoneAccess(L"Q:\\no-drive.json");
  EXPECT_EQ(GetLastError(), 12345u);
  EXPECT_FALSE(fs::exists(Host(L"C:\\ProgramData\\Quorvel 20\\Installation\\missing.json")));
}

TEST_F(GrantEveryoneAccessTest, FolderLikeFile) {
  const std::wstring folder = L"C:\\ProgramData\\Quorvel 20\\Installation\\logs";
  fs::create_directories(Host(folder));
  GrantEveryoneAccess(folder);
  EXPECT_EQ(Read(folder).entries, shared_);
}

TEST_F(GrantEveryoneAccessTest, PathsThroughLinksAreRefused) {
  const std::wstring target = L"C:\\Windows\\win.ini";
  WriteFile(target, "x");
  WriteFile(L"C:\\ProgramData\\Quorvel 20\\Installation\\placeholder", "");
  fs::create_symlink(Host(target), Host(L"C:\\ProgramData\\Quorvel 20\\Installation") / "link.json");
  ASSERT_TRUE(winsim::files::CreateJunction(L"C:\\ProgramData\\Quorvel 20\\Installation\\logs",
                                            L"C:\\Windows"));
  ASSERT_TRUE(winsim::files::CreateJunction(L"C:\\ProgramData\\Other", L"C:\\Windows"));
  for (const wchar_t* path : {L"C:\\ProgramData\\Quorvel 20\\Installation\\link.json",
                              L"C:\\ProgramData\\Quorvel 20\\Installation\\logs\\win.ini",
                              L"C:\\ProgramData\\Other\\win.ini"}) {
    SetLastError(0);
    GrantEveryoneAccess(path);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << winsim::ToUtf8(path);
    EXPECT_FALSE(Read(target).isProtected) << winsim::ToUtf8(path);
  }
}

TEST_F(GrantEveryoneAccessTest, FailureIsLeftInLastError) {
  WriteFile(file_, "{}");
  SetSetting("/isAdmin", "false");
  GrantEveryoneAccess(file_);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(Read(file_).isProtected);
}

}  // namespace
