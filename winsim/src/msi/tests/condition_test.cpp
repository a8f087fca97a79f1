/*
 * Checks the evaluator of package conditions against a small fixed set of properties. The cases
 * cover truth values, comparisons and letter case, then malformed text, and last the depth to
 * which parentheses and NOT may nest. Refusal means a thrown ConditionError in each of the failing
 * cases.
 */
#include <gtest/gtest.h>

#include <map>

#include "../condition.h"

namespace {

using winsim::msi::ConditionError;
using winsim::msi::EvaluateCondition;

bool Evaluate(const std::wstring& condition) {
  const std::map<std::wstring, std::wstring> properties = {{L"Installed", L""},
                                                           {L"VersionNT", L"603"},
                                                           {L"NAME", L"demo"},
                                                           {L"ZERO", L"0"},
                                                           {L"DETECTED", L"{A}"}};
  // An unknown name yields the same empty text as Installed, so both count as false. The map
  // compares names exactly, which is why the lower-case name finds nothing.
  return EvaluateCondition(condition, [&](const std::wstring& name) {
    const auto found = properties.find(name);
    return found == properties.end() ? std::wstring() : found->second;
  });
}

TEST(Condition, EvaluatesPackageConditions) {
  const struct {
    const wchar_t* condition;
    bool expected;
  } cases[] = {
      {L"", true},
      {L"   ", true},
      {L"NOT WIX_DOWNGRADE_DETECTED", true},
      {L"NOT DETECTED", false},
      {L"Installed", false},
      {L"NOT Installed", true},
      {L"ZERO", false},
      {L"VersionNT >= 600", true},
      {L"VersionNT < 600", false},
      {L"VersionNT = 603 AND NAME = \"demo\"", true},
      {L"NAME <> \"demo\" OR ZERO = 0", true},
      {L"NOT (Installed OR NAME)", false},
      {L"not Installed and NAME", true},   // keywords without regard to case
      {L"NOT Installed AND name", false},  // property names with it
      {L"NAME = \"Demo\"", false},
  };
  // ZERO is false although its text is not empty, while the text {A} makes DETECTED true.
  for (const auto& c : cases)
    EXPECT_EQ(Evaluate(c.condition), c.expected) << testing::PrintToString(std::wstring(c.condition));
}

TEST(Condition, RejectsBadSyntax) {
  for (const wchar_t* bad : {L"(NAME", L"NAME = \"demo", L"NAME =", L"NAME ) OR", L"@@"})
    EXPECT_THROW(Evaluate(bad), ConditionError) << testing::PrintToString(std::wstring(bad));
}

TEST(Condition, NestingIsBoundedAndDeepTextIsRefused) {
  std::wstring parentheses;
  std::wstring nots;
  // Both prefixes end up exactly 200 levels deep, the deepest nesting that is still accepted.
  for (int i = 0; i < 200; ++i) {
    parentheses = L"(" + parentheses;
    nots += L"NOT ";
  }
  EXPECT_TRUE(Evaluate(parentheses + L"NAME" + std::wstring(200, L')')));
  // An even number of NOTs cancels out, so the result is that of NAME alone, which is true.
  EXPECT_TRUE(Evaluate(nots + L"NAME"));
  // The first two go one level past the limit, to 201. The long ones would risk exhausting the
  // stack if a parser recursed through them without a bound.
  const struct {
    std::wstring condition;
  } hostile[] = {
      {L"(" + parentheses + L"NAME" + std::wstring(201, L')')},
      {L"NOT " + nots + L"Installed"},
      {std::wstring(30000, L'(')},
      {[] {
        std::wstring text;
        for (int i = 0; i < 100000; ++i) text += L"NOT ";
        return text + L"NAME";
      }()},
  };
  for (const auto& c : hostile)
    EXPECT_THROW(Evaluate(c.condition), ConditionError) << c.condition.substr(0, 20) << "...";
}

}  // namespace
