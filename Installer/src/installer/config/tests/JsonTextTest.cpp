/*
 * Pins the limits on nesting and, for ordered documents, on members in one object, trying each at
 * its exact value and one beyond. Text over a limit throws the same parse_error as malformed text,
 * so callers can handle both alike. Trailing text is accepted by ParseFirstJsonValue and refused
 * by ParseJson.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/JsonText.h"

namespace TrelisInstaller {
namespace {

// Nested(2) gives [[]]: arrays in arrays, the innermost empty.
std::string Nested(int depth) {
  return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

TEST(JsonTextTest, NestingBeyondTheLimitIsNotJson) {
  const std::string objects = [] {
    std::string text;
    for (int i = 0; i < kMaxJsonDepth; ++i) text += "{\"a\":";
    return text + "1" + std::string(kMaxJsonDepth, '}');
  }();
  EXPECT_NO_THROW(ParseJson(objects));
  EXPECT_NO_THROW(ParseOrderedJson(Nested(kMaxJsonDepth)));
  // Objects and arrays count toward one depth, so a single object around the deepest allowed array
  // is already too deep.
  for (const std::string& text :
       {"{\"a\":" + Nested(kMaxJsonDepth) + "}", Nested(100000), "[" + objects + "]"}) {
    EXPECT_THROW(ParseJson(text), nlohmann::json::parse_error);
    EXPECT_THROW(ParseOrderedJson(text), nlohmann::json::parse_error);
    EXPECT_THROW(ParseFirstJsonValue(text), nlohmann::json::parse_error);
  }
  EXPECT_THROW(ParseJson("{\"a\": [1, }"), nlohmann::json::parse_error);
}

std::string Members(std::size_t count) {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i) text += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":0";
  return text + "}";
}

// Each member of an ordered document is inserted with a scan of those before
// it: objects beyond the limit are refused before any is inserted.
TEST(JsonTextTest, OrderedDocumentsRefuseObjectsOfTooManyMembers) {
  EXPECT_EQ(ParseOrderedJson(Members(kMaxOrderedMembers)).size(), kMaxOrderedMembers);
  // The limit holds for one object, not for the sum over the document.
  EXPECT_EQ(
      ParseOrderedJson("[" + Members(kMaxOrderedMembers) + "," + Members(kMaxOrderedMembers) + "]").size(),
      2u);
  EXPECT_THROW(ParseOrderedJson(Members(kMaxOrderedMembers + 1)), nlohmann::json::parse_error);
  EXPECT_THROW(ParseOrderedJson("[{\"a\":" + Members(100000) + "}]"), nlohmann::json::parse_error);
  EXPECT_EQ(ParseJson(Members(100000)).size(), 100000u);
}

TEST(JsonTextTest, FirstValueLeavesWhatFollows) {
  EXPECT_EQ(ParseFirstJsonValue("{\"a\": 1} trailing [[[ text"), nlohmann::json({{"a", 1}}));
  EXPECT_THROW(ParseJson("{\"a\": 1} trailing"), nlohmann::json::parse_error);
  // The limit applies to the first value even though what follows is not parsed.
  EXPECT_THROW(ParseFirstJsonValue(Nested(kMaxJsonDepth + 1) + " trailing"), nlohmann::json::parse_error);
}

}  // namespace
}  // namespace TrelisInstaller
