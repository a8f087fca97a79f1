/*
 * Checks the conversions between wide strings, UTF-8 and UTF-16, what malformed input becomes, and
 * comparison without case.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <winsim/text.h>

using namespace winsim;

TEST(Text, RoundTripsThroughUtf8AndUtf16) {
  const std::wstring text = L"Grüße \u20AC \U0001F600";
  EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
  EXPECT_EQ(FromUtf16Le(ToUtf16Le(text)), text);
  EXPECT_EQ(ToUtf16(L"\U0001F600").size(), 2u);
  // The length 4 keeps the zero bytes, where a plain literal would end: é is E9 00, low byte
  // first.
  EXPECT_EQ(ToUtf16Le(L"A\u00E9"), std::string("A\0\xE9\0", 4));
}

TEST(Text, InvalidInputBecomesReplacementCharacter) {
  // The literal is split because a \x escape takes every hex digit after it, and b is one.
  EXPECT_EQ(FromUtf8("a\xFF"
                     "b"),
            L"a\uFFFDb");
  EXPECT_EQ(FromUtf8("\xE2\x82"), L"\uFFFD");                            // truncated sequence
  EXPECT_EQ(FromUtf8("\xC0\xAF"), L"\uFFFD");                            // overlong form
  EXPECT_EQ(FromUtf16(std::u16string(1, char16_t(0xD800))), L"\uFFFD");  // lone surrogate
  const std::vector<std::pair<std::string, std::wstring>> utf16le{
      {std::string("\x00\xD8\x61\x00", 4), L"\uFFFDa"},         // a high surrogate without its pair
      {std::string("\x00\xDC\x00\xDC", 4), L"\uFFFD\uFFFD"},    // low surrogates, which begin no pair
      {std::string("\x3D\xD8\x00\xDE\x62", 5), L"\U0001F600"},  // a pair; an odd last byte is no unit
  };
  for (const auto& [bytes, text] : utf16le) {
    EXPECT_EQ(FromUtf16Le(bytes), text) << bytes.size();
    // The five-byte row counts as one character, not as its two units.
    EXPECT_EQ(Utf16LeChars(bytes), text.size()) << bytes.size();
  }
}

TEST(Text, ComparesWithoutCase) {
  EXPECT_TRUE(EqualsNoCase(L"Program Files", L"PROGRAM files"));
  EXPECT_FALSE(EqualsNoCase(L"abc", L"abcd"));
  // By raw code B (0x42) sorts before a (0x61), so this order needs the case folded first.
  EXPECT_LT(CompareNoCase(L"apple", L"Banana"), 0);
}
