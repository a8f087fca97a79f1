/*
 * Checks the administrators-only verdict on a simulated machine as one file goes from an inherited
 * list to the restricted one and then to the one shared with Everyone, and for a missing file and
 * a link.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/testing/machine_test.h>

#include "security/AdministratorsOnly.h"
#include "security/GrantEveryoneAccess.h"

namespace {

class AdministratorsOnlyTest : public winsim::testing::MachineTest {};

TEST_F(AdministratorsOnlyTest, OnlyTheRestrictedListPasses) {
  WriteFile(L"C:\\ProgramData\\Data\\reply.json", "{}");
  EXPECT_FALSE(OnlyAdministratorsCanChange(L"C:\\ProgramData\\Data\\reply.json")) << "inherited entries";
  const HANDLE file = CreateFileW(L"C:\\ProgramData\\Data\\reply.json", WRITE_DAC | WRITE_OWNER,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_TRUE(RestrictToAdministrators(file));
  EXPECT_TRUE(OnlyAdministratorsCanChange(L"C:\\ProgramData\\Data\\reply.json"));

  // This replaces the list but not the owner, and the new list is protected too. The refusal below
  // therefore comes from Everyone's entry, whose mask 0x12019F includes FILE_WRITE_DATA and
  // FILE_APPEND_DATA.
  ASSERT_TRUE(GrantEveryoneAccess(file));
  CloseHandle(file);
  EXPECT_FALSE(OnlyAdministratorsCanChange(L"C:\\ProgramData\\Data\\reply.json"));

  EXPECT_FALSE(OnlyAdministratorsCanChange(L"C:\\ProgramData\\Data\\missing.json"));
}

TEST_F(AdministratorsOnlyTest, LinksAreRefused) {
  WriteFile(L"C:\\Users\\Public\\target.json", "{}");
  std::filesystem::create_directories(Host(L"C:\\ProgramData\\Data"));
  std::filesystem::create_symlink(Host(L"C:\\Users\\Public\\target.json"),
                                  Host(L"C:\\ProgramData\\Data\\link.json"));
  EXPECT_FALSE(OnlyAdministratorsCanChange(L"C:\\ProgramData\\Data\\link.json"));
}

}  // namespace
