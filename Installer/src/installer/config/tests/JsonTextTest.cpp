#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/JsonText.h"

namespace TrelisInstaller {
namespace {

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
  for (const std::string& text :
       {"{\"a\":" + Nested(kMaxJsonDepth) + "}", Nested(100000), "[" + objects + "]"}) {
    EXPECT_THROW(ParseJson(text), nlohmann::json::parse_error);
    EXPECT_THROW(ParseOrderedJson(text), nlohmann::json::parse_error);
    EXPECT_THROW(ParseFirstJsonValue(text), nlohmann::json::parse_error);
  }
  EXPECT_THROW(ParseJson("{\"a\": [1, }"), nlohmann::json::parse_error);
}

TEST(JsonTextTest, FirstValueLeavesWhatFollows) {
  EXPECT_EQ(ParseFirstJsonValue("{\"a\": 1} trailing [[[ text"), nlohmann::json({{"a", 1}}));
  EXPECT_THROW(ParseJson("{\"a\": 1} trailing"), nlohmann::json::parse_error);
  EXPECT_THROW(ParseFirstJsonValue(Nested(kMaxJsonDepth + 1) + " trailing"), nlohmann::json::parse_error);
}

}  // namespace
}  // namespace TrelisInstaller
