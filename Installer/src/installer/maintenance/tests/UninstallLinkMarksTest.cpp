/*
 * Checks how marks in value names decide whether the uninstall link opens. One table covers
 * reading a number after a hash, the other the decision over a whole list of names.
 */
#include "maintenance/UninstallLinkMarks.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace TrelisInstaller {
namespace {

struct MarkCase {
  const wchar_t* name;
  std::optional<int> number;
};

// No hash gives nullopt, but a hash without a readable number gives 0. Blanks and one sign may
// come first, reading stops at the first other character, and values beyond int are clamped:
// 2147483648 becomes kMax.
TEST(UninstallLinkMarksTest, MarkNumberReadsTheNumberAfterTheFirstHash) {
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  const MarkCase cases[] = {
      {L"Drives", std::nullopt},
      {L"", std::nullopt},
      {L"#1", 1},
      {L"Product#2", 2},
      {L"#", 0},
      {L"#abc", 0},
      {L"#-3", -3},
      {L"#+4", 4},
      {L"# 2", 2},
      {L"#\t 7x9", 7},
      {L"#- 5", 0},
      {L"#3#4", 3},
      {L"#0012", 12},
      {L"#99999999999", kMax},
      {L"#-99999999999", kMin},
      {L"#2147483647", kMax},
      {L"#-2147483648", kMin},
      {L"#2147483648", kMax},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MarkNumber(c.name), c.number) << "row " << &c - cases;
  }
}

// Mark 1 may repeat, but one other number refuses the link, including the 0 read from "#text".
TEST(UninstallLinkMarksTest, TheLinkOpensOnlyWithoutMarksOrWithMarkOneAlone) {
  struct Case {
    std::vector<std::wstring> names;
    bool opens;
  };
  const Case cases[] = {
      {{}, true},
      {{L"Drives", L"Version"}, true},
      {{L"#1"}, true},
      {{L"a#1", L"b#1", L"Drives"}, true},
      {{L"#2"}, false},
      {{L"#0"}, false},
      {{L"#text"}, false},
      {{L"#1", L"#2"}, false},
      {{L"#99999999999"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MarksAllowUninstallLink(c.names), c.opens) << "row " << &c - cases;
  }
}

}  // namespace
}  // namespace TrelisInstaller
