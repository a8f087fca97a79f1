#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/text.h>

#include "LogFixture.h"
#include "update/VerifiedStart.h"

namespace TrelisInstaller {
namespace {

using VerifiedStartTest = testing::LoggedMachineTest;

// An unsigned program that cannot be deleted at once (it is read-only) is never started and waits for the
// restart under a name it took in its folder: a file put at its name meanwhile outlives the restart.
TEST_F(VerifiedStartTest, AnUnsignedProgramThatResistsDeletionGoesAtTheRestartUnderANameOfItsOwn) {
  constexpr wchar_t kProgram[] = L"C:\\Files\\Unsigned.exe";
  WriteFile(kProgram,
            "\x7f"
            "ELF program");
  ASSERT_TRUE(SetFileAttributesW(kProgram, FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(StartVerified(kProgram, L"", false));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(TRUST_E_NOSIGNATURE));
  const auto pending = winsim::files::PendingRenames();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_THAT(winsim::ToUtf8(pending[0].first),
              ::testing::MatchesRegex(R"(\\\?\?\\C:\\Files\\Unsigned\.exe\.[0-9a-f]{16}\.delete)"));
  WriteFile(kProgram, "placed later");
  winsim::files::CarryOutPendingRenames();
  EXPECT_EQ(winsim::hostfile::Read(Host(kProgram)), "placed later");
}

}  // namespace
}  // namespace TrelisInstaller
