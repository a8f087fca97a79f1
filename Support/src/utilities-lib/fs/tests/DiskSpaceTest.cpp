#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <winsim/testing/machine_test.h>

#include "fs/FSUtilBase.h"

namespace {

using FSUtilBase::SizeUnit;

constexpr std::uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024, TiB = GiB * 1024;

TEST(ConvertSizeToUnitTest, RoundsHalvesUpAndPicksTheLargestWholeUnit) {
  struct Case {
    SizeUnit unit;
    std::uint64_t bytes;
    std::uint64_t expected;
    SizeUnit unitAfter;
  };
  const Case cases[] = {
      {FSUtilBase::Bytes, 12345, 12345, FSUtilBase::Bytes},
      {FSUtilBase::KiloBytes, 512, 1, FSUtilBase::KiloBytes},
      {FSUtilBase::KiloBytes, 1535, 1, FSUtilBase::KiloBytes},
      {FSUtilBase::MegaBytes, 1536 * KiB, 2, FSUtilBase::MegaBytes},
      {FSUtilBase::MegaBytes, 1535 * KiB, 1, FSUtilBase::MegaBytes},
      {FSUtilBase::TeraBytes, 700 * GiB, 1, FSUtilBase::TeraBytes},
      {FSUtilBase::Auto, 300 * GiB, 300, FSUtilBase::GigaBytes},
      {FSUtilBase::Auto, 700 * GiB, 700, FSUtilBase::GigaBytes},  // not rounded up to a terabyte
      {FSUtilBase::Auto, TiB + 400 * GiB, 1, FSUtilBase::TeraBytes},
      {FSUtilBase::Auto, TiB + 512 * GiB, 2, FSUtilBase::TeraBytes},
      {FSUtilBase::Auto, 512, 512, FSUtilBase::Bytes},
      {FSUtilBase::Auto, 1536, 2, FSUtilBase::KiloBytes},
      {FSUtilBase::Auto, GiB - KiB, 1, FSUtilBase::GigaBytes},  // not 1024 megabytes
      {FSUtilBase::Auto, KiB - 1, 1023, FSUtilBase::Bytes},
      {FSUtilBase::Auto, 0, 0, FSUtilBase::Auto},
      {static_cast<SizeUnit>(6), 5 * GiB, 0, static_cast<SizeUnit>(6)},
  };
  for (const Case& c : cases) {
    SizeUnit unit = c.unit;
    EXPECT_EQ(FSUtilBase::ConvertSizeToUnit(unit, c.bytes), c.expected) << c.unit << " " << c.bytes;
    EXPECT_EQ(unit, c.unitAfter) << c.unit << " " << c.bytes;
  }
}

class DiskSpaceTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    SetSetting("/drives", R"([{"letter":"C","folder":"drive_c","type":"fixed"},
                              {"letter":"D","folder":"drive_d","type":"fixed","capacity":751619276800},
                              {"letter":"E","folder":"drive_e","type":"removable","capacity":1000}])");
    std::filesystem::create_directories(root() / "drive_d");
    std::filesystem::create_directories(root() / "drive_e");
  }
};

TEST_F(DiskSpaceTest, TextsOfADriveInTheAutomaticUnit) {
  SizeUnit unit = FSUtilBase::Auto;
  EXPECT_EQ(FSUtilBase::GetDiskFreeSpaceText(L"D:\\", unit), L"700");
  EXPECT_EQ(unit, FSUtilBase::GigaBytes);
  WriteFile(L"D:\\data\\big.bin", std::string(600 * 1024, 'x'));
  unit = FSUtilBase::MegaBytes;
  EXPECT_EQ(FSUtilBase::GetDiskTotalSpaceText(L"D:\\data", unit), L"716800");
  unit = static_cast<SizeUnit>(7);
  EXPECT_EQ(FSUtilBase::GetDiskFreeSpaceText(L"D:\\", unit), L"0");
  unit = FSUtilBase::Auto;
  EXPECT_FALSE(FSUtilBase::GetDiskFreeSpaceText(L"C:\\Windows", unit).empty());
}

TEST_F(DiskSpaceTest, AFullDriveHasNoFreeSpaceText) {
  WriteFile(L"E:\\fill.bin", std::string(1000, 'x'));
  SizeUnit unit = FSUtilBase::Auto;
  EXPECT_EQ(FSUtilBase::GetDiskFreeSpaceText(L"E:\\", unit), L"");
  EXPECT_EQ(unit, FSUtilBase::Auto);
  EXPECT_EQ(FSUtilBase::GetDiskTotalSpaceText(L"E:\\", unit), L"1000");
  EXPECT_EQ(unit, FSUtilBase::Bytes);
}

TEST_F(DiskSpaceTest, AFailedQueryGivesEmptyTexts) {
  SetSetting("/failures/GetDiskFreeSpaceExW", "21");
  SizeUnit unit = FSUtilBase::Auto;
  EXPECT_EQ(FSUtilBase::GetDiskFreeSpaceText(L"D:\\", unit), L"");
  EXPECT_EQ(FSUtilBase::GetDiskTotalSpaceText(L"D:\\", unit), L"");
  EXPECT_EQ(unit, FSUtilBase::Auto);
  SetSetting("/failures/GetDiskFreeSpaceExW", "0");
  EXPECT_EQ(FSUtilBase::GetDiskTotalSpaceText(L"Q:\\", unit), L"");
}

}  // namespace
