// The member names of a statistics object, for tests that check its layout.
#pragma once

#include <string>
#include <vector>

#include "Statistics/Json.h"

namespace AnalyticsLib {

// The member names of an object, in order.
inline std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

}  // namespace AnalyticsLib
