// Style sheets: rules with their selectors, declarations and the @media
// conditions they stand under.
//
// The reader is tolerant as browsers are: a rule whose selector does not
// parse is dropped, unknown at-rules are skipped with their blocks, and
// @import names further sheets that the caller loads. @media conditions are
// tests of the window's media variables:
//   name            set, and not "", "0" or "false" ("all" and "screen" always hold)
//   name == value   (also "=" and "!="; values quoted or bare)
//   (name: value)
// combined with "and"/"&&", "or"/"||"/",", "not" and parentheses.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "selector.h"

namespace html {

struct Declaration {
  std::string property;  // lower case
  std::wstring value;
  bool important = false;
};

struct StyleRule {
  SelectorList selectors;
  std::vector<Declaration> declarations;
  std::vector<std::string> media;  // every condition must hold
};

struct StyleSheet {
  std::vector<StyleRule> rules;
};

using MediaVars = std::map<std::wstring, std::wstring>;

// Reads a sheet; `import` is called with each @import address (as written)
// and answers that sheet's text, or nothing.
StyleSheet ParseStyleSheet(std::string_view css,
                           const std::function<std::optional<std::string>(const std::string&)>& import);
// Declarations of a style attribute ("display: none; visibility: collapse").
std::vector<Declaration> ParseDeclarations(std::string_view text);
bool MediaHolds(std::string_view condition, const MediaVars& vars);

// The sheet's text with each comment a blank.
std::string StripComments(std::string_view css);
// Index of the first of `stops` at nesting level 0 and outside strings, from
// `pos`; the text's size for none.
size_t FindTopLevel(std::string_view text, size_t pos, std::string_view stops);
// The address an @import names (after the keyword), or nothing.
std::optional<std::string> ImportAddress(std::string_view text);

}  // namespace html
