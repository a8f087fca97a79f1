// Conditions of packages (sequence tables, components, launch conditions):
// properties, "quoted" texts, integers, parentheses, NOT, AND, OR and the
// comparisons = <> < > <= >=. A bare property is true when it is set (and not
// the integer 0); integers compare as numbers, other values as texts.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace winsim::msi {

class ConditionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An empty condition is true. Throws ConditionError for bad syntax and for
// parentheses and NOTs nested more than 200 deep.
bool EvaluateCondition(const std::wstring& condition,
                       const std::function<std::wstring(const std::wstring& property)>& property);

}  // namespace winsim::msi
