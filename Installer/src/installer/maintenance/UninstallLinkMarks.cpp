/*
 * Reduces each value name to the number after its first "#" and collects the distinct numbers.
 * Names without a "#" add nothing.
 */
#include "maintenance/UninstallLinkMarks.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>

namespace TrelisInstaller {
namespace {

bool IsBlank(wchar_t c) {
  return c == L' ' || (c >= L'\t' && c <= L'\r');
}

}  // namespace

std::optional<int> MarkNumber(const std::wstring& valueName) {
  const auto hash = valueName.find(L'#');
  if (hash == std::wstring::npos) return std::nullopt;
  auto it = valueName.begin() + static_cast<std::ptrdiff_t>(hash) + 1;
  while (it != valueName.end() && IsBlank(*it)) ++it;
  bool negative = false;
  if (it != valueName.end() && (*it == L'+' || *it == L'-')) {
    negative = *it == L'-';
    ++it;
  }
  // One past the largest magnitude keeps the sum from overflowing.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<int>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; it != valueName.end() && *it >= L'0' && *it <= L'9'; ++it) {
    // The cap is 2147483648, one above the int maximum, and further digits leave it there.
    // "#9999999999" therefore ends as 2147483647, while "#-9999999999" ends as -2147483648, which
    // fits an int as it is.
    magnitude = std::min(kLimit, magnitude * 10 + (*it - L'0'));
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(value);
}

bool MarksAllowUninstallLink(const std::vector<std::wstring>& valueNames) {
  std::set<int> marks;
  for (const auto& name : valueNames) {
    if (const auto mark = MarkNumber(name)) marks.insert(*mark);
  }
  // The set folds repeats: "a#1" with "b#01" still allows the page, but a bare "c#" counts as 0
  // and refuses it.
  return marks.empty() || (marks.size() == 1 && *marks.begin() == 1);
}

}  // namespace TrelisInstaller
