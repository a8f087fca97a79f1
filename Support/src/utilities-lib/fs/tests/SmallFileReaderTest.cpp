#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <winsim/testing/hostile_files.h>
#include <winsim/testing/machine_test.h>

#include "fs/SmallFileReader.h"

namespace {

using winsim::testing::HostileFile;

constexpr wchar_t kFile[] = L"C:\\ProgramData\\Shared\\state.json";
constexpr std::uint64_t kLimit = 64 * 1024;

class SmallFileReaderTest : public winsim::testing::MachineTest,
                            public ::testing::WithParamInterface<HostileFile> {};

// Whatever stands in the file's place, the reader answers at once with the
// bytes of a regular file within the limit or with a FileReadError.
TEST_P(SmallFileReaderTest, ReadsRegularFilesWithinTheLimitAndRefusesTheRest) {
  winsim::testing::MakeHostileFile(GetParam(), Host(kFile), kLimit);
  if (GetParam() == HostileFile::SwappedFolder)
    SetSetting("/traps/swapForLink", winsim::testing::SwapFolderTrap(kFile));
  switch (GetParam()) {
    case HostileFile::DeepNesting:
    case HostileFile::InvalidUtf8:
    case HostileFile::Empty: {
      const auto bytes = FSUtilBase::ReadSmallFile(kFile, 1u << 20);
      ASSERT_TRUE(bytes);
      EXPECT_EQ(bytes->size(), std::filesystem::file_size(Host(kFile)));
      break;
    }
    case HostileFile::ManyMembers:
    case HostileFile::OverLimit:
    case HostileFile::Sparse:
      EXPECT_THROW(
          {
            try {
              FSUtilBase::ReadSmallFile(kFile, kLimit);
            } catch (const FSUtilBase::FileReadError& e) {
              EXPECT_THAT(e.what(), ::testing::HasSubstr("is larger than 65536 bytes"));
              throw;
            }
          },
          FSUtilBase::FileReadError);
      break;
    case HostileFile::SwappedFolder:
      EXPECT_EQ(FSUtilBase::ReadSmallFile(kFile, kLimit), "");
      EXPECT_THROW(FSUtilBase::ReadSmallFile(kFile, kLimit), FSUtilBase::FileReadError) << "now a junction";
      break;
    default:
      EXPECT_THROW(FSUtilBase::ReadSmallFile(kFile, kLimit), FSUtilBase::FileReadError);
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, SmallFileReaderTest, ::testing::ValuesIn(winsim::testing::HostileFiles()),
                         winsim::testing::HostileFileName);

class SmallFileReaderLimit : public winsim::testing::MachineTest {};

TEST_F(SmallFileReaderLimit, TakesExactlyTheLimitAndNothingForAMissingFile) {
  WriteFile(kFile, std::string(100, 'x'));
  EXPECT_EQ(FSUtilBase::ReadSmallFile(kFile, 100).value_or("").size(), 100u);
  EXPECT_THROW(FSUtilBase::ReadSmallFile(kFile, 99), FSUtilBase::FileReadError);
  EXPECT_FALSE(FSUtilBase::ReadSmallFile(L"C:\\ProgramData\\Shared\\missing.json", 99));
  EXPECT_FALSE(FSUtilBase::ReadSmallFile(L"C:\\ProgramData\\Nowhere\\missing.json", 99));
}

}  // namespace
