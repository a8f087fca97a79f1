#include "base64_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace std::string_literals;

// Padded text of the standard alphabet decodes whole; anything else, however
// near, is refused rather than read with the odd characters dropped.
TEST(Base64TextTest, DecodesPaddedTextAndRefusesEverythingElse) {
  const struct {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""s},
      {"QQ==", "A"s},
      {"QUI=", "AB"s},
      {"QUJD", "ABC"s},
      {"+/+/", "\xfb\xff\xbf"s},
      {"AAD/", "\0\0\xff"s},
      {"QUJD    ", std::nullopt},
      {"QUJD\r\n\r\n", std::nullopt},
      {"    QUJD", std::nullopt},
      {"QU\nD", std::nullopt},
      {"Q=JD", std::nullopt},
      {"QQ=A", std::nullopt},
      {"A===", std::nullopt},
      {"====", std::nullopt},
      {"QUJ-", std::nullopt},
      {"QUJ_", std::nullopt},
      {"QUJ\xc3", std::nullopt},
      {"QUJ\0"s, std::nullopt},
      {"QUJ", std::nullopt},
      {"QUJDQ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(winsim::tool::DecodeBase64(c.text), c.bytes) << '"' << c.text << '"';
}

}  // namespace
