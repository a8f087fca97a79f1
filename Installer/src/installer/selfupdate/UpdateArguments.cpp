/*
 * Cuts an argument text into tokens that remember the blanks before them, then joins again the
 * tokens that match none of the given switches. Split and Token work on views into the caller's
 * string, so the characters are copied only into the result, and quotes and inner blanks come
 * through as written.
 */
#include "selfupdate/UpdateArguments.h"

#include <algorithm>
#include <cwctype>
#include <vector>

namespace TrelisInstaller {
namespace {

bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towlower(x) == std::towlower(y);
         });
}

// The tokens of the text with the blanks before each (the first one's are dropped).
struct Token {
  std::wstring_view leading;
  std::wstring_view text;
};

std::vector<Token> Split(std::wstring_view args) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < args.size()) {
    const std::size_t blanksStart = i;
    while (i < args.size() && IsBlank(args[i])) ++i;
    if (i == args.size()) break;
    const std::size_t start = i;
    bool quoted = false;
    // A quote flips the state but stays part of the token, so /a="x y" is one token and an
    // unclosed quote runs to the end of the text.
    while (i < args.size() && (quoted || !IsBlank(args[i]))) {
      if (args[i] == L'"') quoted = !quoted;
      ++i;
    }
    tokens.push_back({args.substr(blanksStart, start - blanksStart), args.substr(start, i - start)});
  }
  return tokens;
}

}  // namespace

std::wstring RemoveSwitches(const std::wstring& args, std::initializer_list<std::wstring_view> switches) {
  std::wstring result;
  for (const Token& token : Split(args)) {
    const bool removed = std::any_of(switches.begin(), switches.end(),
                                     [&](std::wstring_view name) { return EqualsNoCase(token.text, name); });
    if (removed) continue;
    // A removed token takes its own leading blanks with it: "a  b c" without b gives "a c".
    if (!result.empty()) result += token.leading.empty() ? std::wstring_view(L" ") : token.leading;
    result += token.text;
  }
  return result;
}

}  // namespace TrelisInstaller
