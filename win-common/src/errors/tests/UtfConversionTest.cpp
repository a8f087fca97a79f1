/*
 * Checks the conversions between UTF-16 and UTF-8, which work in two calls: a null output asks for
 * the size, then a second call fills a buffer of that size. The size argument carries the capacity
 * in and the length out, and the tests also pin the status codes for bad arguments and short
 * buffers.
 */
#include <gtest/gtest.h>

#include <string>

#include "errors/UtfConversion.h"

namespace {

using WinCommon::Utf16ToUtf8;
using WinCommon::Utf8ToUtf16;

TEST(UtfConversion, SizeQueryThenConversion) {
  const std::wstring wide = L"Pr\u00FCfung \U0001F600";
  size_t size = 0;
  ASSERT_EQ(Utf16ToUtf8(wide.data(), wide.size(), nullptr, &size), WinCommon::kUtfOk);
  // "Pr" takes 2 bytes, the u-umlaut 2, "fung " 5 and the emoji 4, which makes 13 with no
  // terminator counted.
  EXPECT_EQ(size, 13u);
  std::string narrow(size, '\0');
  ASSERT_EQ(Utf16ToUtf8(wide.data(), wide.size(), narrow.data(), &size), WinCommon::kUtfOk);
  // The literal is split after \xBC because the f of "fung" is a hex digit and would be read as
  // part of the escape.
  EXPECT_EQ(narrow,
            "Pr\xC3\xBC"
            "fung \xF0\x9F\x98\x80");

  size = 0;
  ASSERT_EQ(Utf8ToUtf16(narrow.data(), narrow.size(), nullptr, &size), WinCommon::kUtfOk);
  EXPECT_EQ(size, wide.size());
  std::wstring back(size, L'\0');
  ASSERT_EQ(Utf8ToUtf16(narrow.data(), narrow.size(), back.data(), &size), WinCommon::kUtfOk);
  EXPECT_EQ(size, wide.size());
  EXPECT_EQ(back, wide);
}

TEST(UtfConversion, StatusCodes) {
  char narrow[4];
  wchar_t wide[4];
  size_t size = 4;
  size_t zero = 0;
  EXPECT_EQ(Utf16ToUtf8(nullptr, 3, narrow, &size), WinCommon::kUtfBadArgument);
  // Empty input is refused even as a size query, so callers must handle empty strings themselves.
  EXPECT_EQ(Utf16ToUtf8(L"abc", 0, nullptr, &size), WinCommon::kUtfBadArgument);
  EXPECT_EQ(Utf16ToUtf8(L"abc", 3, narrow, nullptr), WinCommon::kUtfBadArgument);
  EXPECT_EQ(Utf16ToUtf8(L"abc", 3, narrow, &zero), WinCommon::kUtfBufferTooSmall);
  size = 2;
  EXPECT_EQ(Utf16ToUtf8(L"abc", 3, narrow, &size), WinCommon::kUtfBufferTooSmall);
  size = 4;
  EXPECT_EQ(Utf8ToUtf16(nullptr, 3, wide, &size), WinCommon::kUtfBadArgument);
  EXPECT_EQ(Utf8ToUtf16("abc", 0, wide, &size), WinCommon::kUtfBadArgument);
  EXPECT_EQ(Utf8ToUtf16("abc", 3, wide, &zero), WinCommon::kUtfBufferTooSmall);
  size = 2;
  EXPECT_EQ(Utf8ToUtf16("abc", 3, wide, &size), WinCommon::kUtfBufferTooSmall);
  // A refused conversion leaves the size at the 2 passed in; it does not report the 3 units
  // needed.
  EXPECT_EQ(size, 2u);
}

}  // namespace
