// JSON documents that the installer reads from outside: files, resources,
// replies. Nesting is limited to kMaxJsonDepth levels; a deeper document is
// refused like text that is not JSON, so that copying, hashing and writing a
// document out never runs out of stack. Real documents are a few levels deep.
// A pass over the text checks this before any value is built, so that every
// parse takes time linear in the text.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string_view>

namespace TrelisInstaller {

constexpr int kMaxJsonDepth = 256;
// Documents that keep the order of their members insert each member with a
// scan of those before it; they refuse objects of more members than this.
constexpr std::size_t kMaxOrderedMembers = 500;

// The whole text as one JSON value. Throws nlohmann::json::parse_error when it
// is not JSON or is nested too deeply.
nlohmann::json ParseJson(std::string_view text);
// In member order; also refuses an object of more than kMaxOrderedMembers members.
nlohmann::ordered_json ParseOrderedJson(std::string_view text);
// The first JSON value of the text; what follows it is not looked at.
nlohmann::json ParseFirstJsonValue(std::string_view text);

}  // namespace TrelisInstaller
