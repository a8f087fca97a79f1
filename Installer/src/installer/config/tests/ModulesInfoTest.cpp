#include <gtest/gtest.h>

#include <cwctype>

#include <set>

#include <winsim/testing/machine_test.h>

#include "config/ModulesInfo.h"

namespace {

class ModulesInfoTest : public winsim::testing::MachineTest {};

TEST_F(ModulesInfoTest, TableHoldsThreeModulesWithDistinctCodes) {
  const auto& modules = GetModulesInfo();
  ASSERT_EQ(modules.size(), 3u);
  std::set<std::wstring> codes;
  for (const auto& [id, module] : modules) {
    EXPECT_EQ(id, module.id);
    codes.insert(module.x64UpgradeCode);
    codes.insert(module.x86UpgradeCode);
  }
  EXPECT_EQ(codes.size(), 6u);
  EXPECT_EQ(modules.at(tavr::Edit).prefix, L"quorvel-20-edit-module-");
}

TEST_F(ModulesInfoTest, UpgradeCodeFollowsTheWindowsBitness) {
  const auto& edit = GetModulesInfo().at(tavr::Edit);
  EXPECT_EQ(GetModuleUpgradeCode(tavr::Edit), edit.x64UpgradeCode);
  EXPECT_EQ(GetModuleUpgradeCode(tavr::Main | tavr::Edit), L"");
  EXPECT_EQ(GetModuleUpgradeCode(tavr::None), L"");
  SetSetting("/architecture", "\"x86\"");
  EXPECT_EQ(GetModuleUpgradeCode(tavr::Edit), edit.x86UpgradeCode);
}

TEST_F(ModulesInfoTest, LookupsCompareExactly) {
  const auto& ocr = GetModulesInfo().at(tavr::OCR);
  SetSetting("/architecture", "\"x86\"");
  EXPECT_EQ(GetModuleNameByUpgradeCode(ocr.x64UpgradeCode), L"ocr");
  EXPECT_EQ(GetModuleNameByUpgradeCode(ocr.x86UpgradeCode), L"ocr");
  std::wstring lower = ocr.x64UpgradeCode;
  for (auto& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  EXPECT_EQ(GetModuleNameByUpgradeCode(lower), L"");
  EXPECT_EQ(GetModuleNameByUpgradeCode(L""), L"");
  EXPECT_EQ(GetModuleIdByName(L"main"), tavr::Main);
  EXPECT_EQ(GetModuleIdByName(L"ocr"), tavr::OCR);
  EXPECT_EQ(GetModuleIdByName(L"Main"), tavr::None);
}

}  // namespace
