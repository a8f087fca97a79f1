/*
 * Checks the module table and the lookups built on it: codes by module id, and names and ids by
 * exact text. Expected codes are taken from GetModulesInfo itself, so the tests compare the
 * lookups with the table rather than with fixed codes.
 */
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
  // The set drops duplicates, so three modules with two codes each reach six only if no code is
  // shared.
  EXPECT_EQ(codes.size(), 6u);
  EXPECT_EQ(modules.at(tavr::Edit).prefix, L"quorvel-20-edit-module-");
}

TEST_F(ModulesInfoTest, UpgradeCodeOn64BitWindows) {
  const auto& edit = GetModulesInfo().at(tavr::Edit);
  EXPECT_EQ(GetModuleUpgradeCode(tavr::Edit), edit.x64UpgradeCode);
  // A combination of two modules is no single table entry and is expected to give an empty code,
  // as None does.
  EXPECT_EQ(GetModuleUpgradeCode(tavr::Main | tavr::Edit), L"");
  EXPECT_EQ(GetModuleUpgradeCode(tavr::None), L"");
}

TEST_F(ModulesInfoTest, UpgradeCodeOn32BitWindows) {
  const auto& edit = GetModulesInfo().at(tavr::Edit);
  SetSetting("/architecture", "\"x86\"");
  // The Windows bitness is read once per process: a fresh process answers.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style starts the test program again and runs this test from its beginning, so
  // the setting above is applied in the child before the bitness is read. The comparison comes
  // back as the exit code, 0 for a match.
  EXPECT_EXIT(std::exit(GetModuleUpgradeCode(tavr::Edit) == edit.x86UpgradeCode ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(ModulesInfoTest, LookupsCompareExactly) {
  const auto& ocr = GetModulesInfo().at(tavr::OCR);
  EXPECT_EQ(GetModuleNameByUpgradeCode(ocr.x64UpgradeCode), L"ocr");
  EXPECT_EQ(GetModuleNameByUpgradeCode(ocr.x86UpgradeCode), L"ocr");
  // The code must contain an upper-case letter for this check to mean anything; otherwise the
  // lowered copy would equal the original.
  std::wstring lower = ocr.x64UpgradeCode;
  for (auto& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  EXPECT_EQ(GetModuleNameByUpgradeCode(lower), L"");
  EXPECT_EQ(GetModuleNameByUpgradeCode(L""), L"");
  EXPECT_EQ(GetModuleIdByName(L"main"), tavr::Main);
  EXPECT_EQ(GetModuleIdByName(L"ocr"), tavr::OCR);
  EXPECT_EQ(GetModuleIdByName(L"Main"), tavr::None);
}

}  // namespace
