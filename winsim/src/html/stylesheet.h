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

// A sheet an @import brought in: its address, against which its own imports
// resolve, and its text.
struct ImportedSheet {
  std::wstring url;
  std::string text;
};
// Answers the sheet an @import names (its address as written), or nothing;
// `chain` holds the addresses of the sheets importing it, the nearest last.
// The importer bounds how deep imports nest and refuses a cycle.
using SheetImporter = std::function<std::optional<ImportedSheet>(const std::vector<std::wstring>& chain,
                                                                 const std::string& address)>;

// What the style sheets of one page load may still hold: matching costs
// rules times elements, so the rules are bounded as the elements are.
struct SheetBudget {
  std::size_t selectors = 0;  // each member of a rule's selector list counts, nested lists too
  bool spent = false;         // a rule was refused; the rest of the load's sheets are
};

// Reads the sheet at `url` and the sheets it imports; a rule past the budget
// ends the reading with an Error.
StyleSheet ParseStyleSheet(std::string_view css, const std::wstring& url, const SheetImporter& import,
                           SheetBudget& budget);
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
