// JSON documents that the installer reads from outside: files, resources,
// replies. Nesting is limited to kMaxJsonDepth levels; a deeper document is
// refused like text that is not JSON, so that copying, hashing and writing a
// document out never runs out of stack. Real documents are a few levels deep.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace TrelisInstaller {

constexpr int kMaxJsonDepth = 256;

// The whole text as one JSON value. Throws nlohmann::json::parse_error when it
// is not JSON or is nested too deeply.
nlohmann::json ParseJson(std::string_view text);
nlohmann::ordered_json ParseOrderedJson(std::string_view text);
// The first JSON value of the text; what follows it is not looked at.
nlohmann::json ParseFirstJsonValue(std::string_view text);

}  // namespace TrelisInstaller
