/*
 * Checks that command lines split by the Windows runtime's quoting rules, that joined arguments
 * split back unchanged, and that CommandLineToArgvW returns a null-terminated array.
 */
#include <gtest/gtest.h>

#include <winsim/cmdline.h>
#include <winsim/memory.h>

using winsim::cmdline::Join;
using winsim::cmdline::Quote;
using winsim::cmdline::Split;

TEST(CommandLine, SplitsAsTheWindowsRuntime) {
  struct Case {
    const wchar_t* line;
    std::vector<std::wstring> args;
  };
  // Before a quote, each pair of backslashes yields one, and an odd one left over makes the quote
  // literal: three give a backslash and a quote, while two give a backslash and end the quoted
  // part.
  const Case cases[] = {
      {L"prog a b", {L"prog", L"a", L"b"}},
      {L"\"C:\\Program Files\\p.exe\" \"x y\" z", {L"C:\\Program Files\\p.exe", L"x y", L"z"}},
      {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},          // 3 backslashes + quote
      {L"p \"a\\\\\" b", {L"p", L"a\\", L"b"}},        // 2 backslashes + quote closes
      {L"p a\\b\\c", {L"p", L"a\\b\\c"}},               // backslashes kept before other characters
      {L"p \"a\"\"b\"", {L"p", L"a\"b"}},               // doubled quote inside quotes
      {L"p /k=\"v w\"", {L"p", L"/k=v w"}},
      {L"  p   ", {L"p"}},
      {L"\"C:\\a\\\" b", {L"C:\\a\\", L"b"}},           // program token takes no escapes
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.line), c.args) << c.line;
}

TEST(CommandLine, QuotesWhatSplitReadsBack) {
  // An empty argument would vanish without quotes, and the last backslash of the final argument
  // must be doubled or it would escape the closing quote.
  const std::vector<std::wstring> args{L"C:\\Program Files\\p.exe", L"", L"a b", L"q\"q", L"end\\", L"x y\\"};
  EXPECT_EQ(Split(Join(args)), args);
  EXPECT_EQ(Quote(L"plain"), L"plain");
  EXPECT_EQ(Quote(L"a b"), L"\"a b\"");
}

TEST(CommandLine, CommandLineToArgvAllocatesOneBlock) {
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(L"p.exe \"a b\" c", &n);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(argv[1], L"a b");
  EXPECT_EQ(argv[3], nullptr);
  // The array and its strings share one block, so this single call frees them all.
  LocalFree(argv);
}
