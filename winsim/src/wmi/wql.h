// The WQL subset: SELECT * | prop[, prop...] FROM class
// [WHERE prop = value [AND prop = value ...]].
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace winsim::wmi {

struct Condition {
  std::wstring property;
  std::wstring value;  // the literal's text, without quotes
};

struct Query {
  std::vector<std::wstring> properties;  // empty for "*"
  std::wstring className;
  std::vector<Condition> conditions;
};

// Nothing when the text is not a query of this form.
std::optional<Query> ParseQuery(const std::wstring& text);

}  // namespace winsim::wmi
