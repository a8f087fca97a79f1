/*
 * Checks conversion between UTF-8 and wide text in both directions: sizes, converted text,
 * argument checks and last-error codes. Two shared constants hold the same four characters in both
 * forms, so each direction is compared with the other's input. A null destination of size 0 asks
 * just for the size, and a failure is a return of 0 plus a code from GetLastError.
 */
#include <winsim/errortext.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// "aé€😀": 1 + 2 + 3 + 4 bytes, four wide characters.
const char kUtf8[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
// One wchar_t holds a whole code point here, so U+1F600 takes a single element and the array has
// five with its terminator.
const wchar_t kWide[] = L"a\u00E9\u20AC\U0001F600";

TEST(MultiByteToWideChar, SizesCountTheWideCharactersWritten) {
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, kUtf8, 10, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, kUtf8, -1, nullptr, 0), 5);  // with the terminator
  // Filled with x so that the fifth element shows whether the terminator was really written.
  std::wstring out(5, L'x');
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, kUtf8, -1, out.data(), 5), 5);
  EXPECT_EQ(out, std::wstring(kWide, 5));
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, kUtf8, 10, nullptr, 0), 4);
}

TEST(MultiByteToWideChar, ArgumentChecksAndErrors) {
  wchar_t out[8];
  struct Case {
    UINT codePage;
    DWORD flags;
    const char* source;
    int sourceSize;
    wchar_t* destination;
    int destinationSize;
    DWORD error;
  };
  // The 10 bytes of kUtf8 need four wide characters, so a destination of 3 is too small. The last
  // two rows hold a lead byte without its continuation and the encoded surrogate U+D800;
  // MB_ERR_INVALID_CHARS turns both into errors.
  const Case cases[] = {
      {CP_UTF8, 0, nullptr, 3, out, 8, ERROR_INVALID_PARAMETER},
      {CP_UTF8, 0, "abc", 0, out, 8, ERROR_INVALID_PARAMETER},
      {CP_UTF8, 0, "abc", 3, nullptr, 8, ERROR_INVALID_PARAMETER},
      {CP_UTF8, 0, "abc", 3, out, -1, ERROR_INVALID_PARAMETER},
      {1252, 0, "abc", 3, out, 8, ERROR_INVALID_PARAMETER},
      {CP_UTF8, MB_PRECOMPOSED, "abc", 3, out, 8, ERROR_INVALID_FLAGS},
      {CP_ACP, MB_PRECOMPOSED | MB_COMPOSITE, "abc", 3, out, 8, ERROR_INVALID_FLAGS},
      {CP_UTF8, 0, kUtf8, 10, out, 3, ERROR_INSUFFICIENT_BUFFER},
      {CP_UTF8, MB_ERR_INVALID_CHARS, "a\xC3", 2, out, 8, ERROR_NO_UNICODE_TRANSLATION},
      {CP_UTF8, MB_ERR_INVALID_CHARS, "\xED\xA0\x80", 3, out, 8, ERROR_NO_UNICODE_TRANSLATION},
  };
  for (const auto& c : cases) {
    // Cleared for each row, because neighbouring rows expect the same code and a stale one would
    // pass.
    SetLastError(0);
    EXPECT_EQ(
        MultiByteToWideChar(c.codePage, c.flags, c.source, c.sourceSize, c.destination, c.destinationSize),
        0);
    EXPECT_EQ(GetLastError(), c.error) << c.codePage << " " << c.flags << " " << c.sourceSize;
  }
}

TEST(MultiByteToWideChar, InvalidBytesBecomeReplacementCharacters) {
  wchar_t out[8] = {};
  // 0xC3 needs a continuation byte and 'x' is not one, so 0xC3 alone is replaced and 'x' survives.
  // 0xFF cannot occur in UTF-8.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xC3x\xFF", 4, out, 8), 4);
  EXPECT_EQ(std::wstring(out, 4), L"a\uFFFDx\uFFFD");
}

TEST(WideCharToMultiByte, ConvertsAndChecks) {
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, kWide, 4, nullptr, 0, nullptr, nullptr), 10);
  char out[16] = {};
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, kWide, -1, out, 16, nullptr, nullptr), 11);
  EXPECT_EQ(std::string(out), kUtf8);

  const wchar_t pair[] = {0xD83D, 0xDE00};  // U+1F600 held as a surrogate pair
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, pair, 2, out, 16, nullptr, nullptr), 4);
  EXPECT_EQ(std::string(out, 4), "\xF0\x9F\x98\x80");

  const wchar_t lone[] = {L'a', 0xD800};
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 2, out, 16, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 2, out, 16, nullptr, nullptr), 4);  // "a" + U+FFFD

  // The text needs 10 bytes, so 9 is one short.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, kWide, 4, out, 9, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, kWide, 4, out, 16, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  // Starts as TRUE so that the FALSE expected below has to be written by a call.
  BOOL used = TRUE;
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, kWide, 4, out, 16, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, kWide, 4, out, 16, "?", &used), 10);
  EXPECT_EQ(used, FALSE);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, kWide, 0, out, 16, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
