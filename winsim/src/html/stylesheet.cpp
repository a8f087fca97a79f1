/*
 * Turns style sheet text into a flat list of rules and evaluates the @media conditions attached to
 * them. Comments are blanked first, then SheetReader cuts the text into preludes and blocks with
 * FindTopLevel, recursing into @media blocks and imported sheets and appending to one StyleSheet
 * in reading order. Each rule carries a copy of the conditions around it, which are kept as text
 * and evaluated later through MediaHolds. The import chain and the selector budget are shared by
 * reference through the whole recursion, so a spent budget stops every level. MediaReader parses
 * and evaluates a condition in a single pass, and also serves to measure its nesting.
 */
#include "stylesheet.h"

#include <cctype>

#include <winsim/text.h>

#include "ascii_text.h"
#include "window_state.h"

namespace html {
namespace {

// @media blocks nest, and parentheses and negations of a media condition
// nest, at most this deep; deeper ones are dropped with a Warning.
constexpr int kMaxMediaNesting = 32;

// Blank text gives an empty string. The casts matter because isspace is undefined for negative
// char values, which bytes above 127 can be.
std::string Trim(std::string_view text) {
  size_t start = 0, end = text.size();
  while (start < end && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  while (end > start && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(start, end - start));
}

}  // namespace

std::string StripComments(std::string_view css) {
  std::string out;
  out.reserve(css.size());
  for (size_t i = 0; i < css.size();) {
    char c = css[i];
    if (c == '"' || c == '\'') {
      size_t end = css.find(c, i + 1);
      end = end == std::string_view::npos ? css.size() : end + 1;
      out.append(css.substr(i, end - i));
      i = end;
    } else if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      size_t end = css.find("*/", i + 2);
      i = end == std::string_view::npos ? css.size() : end + 2;
      out.push_back(' ');
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// All three bracket kinds share one depth counter. Stops are tested before brackets, so a bracket
// can itself be a stop: with "{" as the stop, the "{" at depth 0 is returned rather than entered.
// A closing bracket at depth 0 that is not a stop is passed over.
size_t FindTopLevel(std::string_view text, size_t pos, std::string_view stops) {
  int depth = 0;
  for (size_t i = pos; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"' || c == '\'') {
      size_t end = text.find(c, i + 1);
      // An unterminated string hides everything after it, so no stop is found.
      if (end == std::string_view::npos) return text.size();
      i = end;
    } else if (depth == 0 && stops.find(c) != std::string_view::npos) {
      return i;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return text.size();
}

std::optional<std::string> ImportAddress(std::string_view text) {
  std::string t = Trim(text);
  if (LowerAscii(t.substr(0, 4)) == "url(") {
    size_t close = t.find(')');
    if (close == std::string::npos) return std::nullopt;
    t = Trim(std::string_view(t).substr(4, close - 4));
  } else {
    size_t end = t.find_first_of(" \t\r\n", 1);
    // With no closing quote, find gives npos and adding 1 wraps to 0, so the substr below is empty
    // and the result is nothing.
    if (t.size() > 0 && (t[0] == '"' || t[0] == '\'')) end = t.find(t[0], 1) + 1;
    t = t.substr(0, end);
  }
  if (t.size() >= 2 && (t[0] == '"' || t[0] == '\'') && t.back() == t[0]) t = t.substr(1, t.size() - 2);
  if (t.empty()) return std::nullopt;
  return t;
}

namespace {

bool MediaTooDeep(std::string_view condition);

// The number of members of a selector list and of every list nested in it
// (":not(a, b)" counts two more), counted up to `most` + 1. Each member is
// matched against every element, wherever its list stands.
std::size_t ListMembers(std::string_view prelude, std::size_t most) {
  // A list has one member more than its commas, hence the start at 1. For "p:not(a, b)" the
  // parenthesis and the comma each add one, giving 3.
  std::size_t members = 1;
  for (size_t i = 0; i < prelude.size() && members <= most; ++i) {
    const char c = prelude[i];
    if (c == '"' || c == '\'') {
      const size_t end = prelude.find(c, i + 1);
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == ',') {
      ++members;
    } else if (c == '(') {
      // A list opens (or the argument of another pseudo-class, counted alike): its first member.
      ++members;
    }
  }
  return members;
}

// Recursive reader for one top-level sheet and what it imports. It keeps references only, so the
// importer, chain and budget must outlive it.
class SheetReader {
 public:
  SheetReader(const SheetImporter& import, std::vector<std::wstring>& chain, SheetBudget& budget)
      : import_(import), chain_(chain), budget_(budget) {}

  // `media` holds the conditions of the enclosing @media blocks while their
  // rules are read.
  void Read(std::string_view css, std::vector<std::string>& media, StyleSheet& sheet) {
    size_t pos = 0;
    while (!budget_.spent) {
      while (pos < css.size() &&
             (std::isspace(static_cast<unsigned char>(css[pos])) || css[pos] == '}' || css[pos] == ';'))
        ++pos;
      if (pos >= css.size()) return;
      // Only at-rules may end in ";" without a block, so for ordinary rules ";" is not a stop.
      size_t stop = FindTopLevel(css, pos, css[pos] == '@' ? "{;" : "{");
      std::string prelude = Trim(css.substr(pos, stop - pos));
      // A trailing prelude with neither block nor semicolon is dropped.
      if (stop >= css.size()) return;
      if (css[stop] == ';') {
        AtStatement(prelude, media, sheet);
        pos = stop + 1;
        continue;
      }
      // Nested blocks raise the depth, so this finds the brace matching the one at `stop`. If it
      // is missing, the block runs to the end of the text and `pos` lands past it, which ends the
      // loop.
      size_t close = FindTopLevel(css, stop + 1, "}");
      std::string_view block = css.substr(stop + 1, close - stop - 1);
      pos = close + 1;
      if (prelude.starts_with('@')) {
        // The "(" among the delimiters lets "@media(x)" yield "media". Without a delimiter the
        // count is huge and substr clamps it.
        std::string keyword = LowerAscii(prelude.substr(1, prelude.find_first_of(" \t\r\n(") - 1));
        if (keyword == "media") {
          std::string condition = Trim(std::string_view(prelude).substr(6));
          if (media.size() == static_cast<size_t>(kMaxMediaNesting) || MediaTooDeep(condition)) {
            Report(L"Warning", L"@media nested too deeply: its rules are dropped");
            continue;
          }
          // Pushed only while the block is read, so that rules inside copy it and later siblings
          // do not.
          media.push_back(std::move(condition));
          Read(block, media, sheet);
          media.pop_back();
        }
        // Other at-rules with a block are skipped whole, since `pos` is already past it.
        continue;
      }
      // Counted before parsing, so an oversized list is refused without the cost of parsing it.
      const std::size_t members = ListMembers(prelude, budget_.selectors);
      if (members > budget_.selectors) {
        budget_.spent = true;
        Report(L"Error", L"the style rules pass the page load's budget of selectors at " + chain_.back() +
                             L": the rest is cut");
        return;
      }
      auto selectors = ParseSelectorList(prelude);
      if (!selectors) continue;
      // Charged only once the selector has parsed; a dropped rule uses up none of the budget.
      budget_.selectors -= members;
      sheet.rules.push_back({std::move(*selectors), ParseDeclarations(block), media});
    }
  }

 private:
  void AtStatement(const std::string& prelude, const std::vector<std::string>& media, StyleSheet& sheet) {
    if (LowerAscii(prelude.substr(0, 7)) != "@import" || !import_) return;
    auto address = ImportAddress(std::string_view(prelude).substr(7));
    if (!address) return;
    auto imported = import_(chain_, *address);
    if (!imported) return;
    // An import inside @media inherits the enclosing conditions, which also count towards the
    // nesting limit in the imported sheet.
    std::vector<std::string> inner = media;
    chain_.push_back(std::move(imported->url));
    // The stripped text is a temporary that lives until this call returns. That suffices because
    // rules own their strings and keep no views into it.
    Read(StripComments(imported->text), inner, sheet);
    chain_.pop_back();
  }

  const SheetImporter& import_;
  std::vector<std::wstring>& chain_;  // the sheet being read last
  SheetBudget& budget_;
};

// Media conditions, read by recursive descent over a small token list.
class MediaReader {
 public:
  MediaReader(std::string_view text, const MediaVars& vars) : vars_(vars) { Tokenize(text); }

  // Leftover tokens make the condition false, and so does an empty condition. `tooDeep_` is
  // checked here because an enclosing "not" could turn the inner false into true.
  bool Holds() {
    bool result = Or();
    return pos_ == tokens_.size() && result && !tooDeep_;
  }
  // Whether the condition nests beyond the limit (it then holds for nothing).
  bool TooDeep() const { return tooDeep_; }

 private:
  // One level deeper for the life of the object.
  class Level {
   public:
    // Counts even when the level does not fit, since the destructor always takes it back.
    explicit Level(MediaReader& reader) : reader_(reader) { ++reader_.depth_; }
    ~Level() { --reader_.depth_; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    // Parentheses and negations draw on the same limit: "not (x)" uses two levels. This bounds the
    // recursion of Unary.
    bool Fits() const {
      if (reader_.depth_ <= kMaxMediaNesting) return true;
      reader_.tooDeep_ = true;
      return false;
    }

   private:
    MediaReader& reader_;
  };

  // Loosest binding: "a or b and c" reads as "a or (b and c)". The operand is called before
  // `result` is looked at, so its tokens are consumed even when the outcome is settled; And does
  // the same.
  bool Or() {
    bool result = And();
    while (Eat("or") || Eat("||") || Eat(",")) result = And() || result;
    return result;
  }
  bool And() {
    bool result = Unary();
    while (Eat("and") || Eat("&&")) result = Unary() && result;
    return result;
  }
  bool Unary() {
    if (tooDeep_) return false;
    if (Eat("not") || Eat("!")) {
      const Level level(*this);
      // Negates one Unary, comparison included: "not a == b and c" means "(not (a == b)) and c".
      return level.Fits() && !Unary();
    }
    if (Eat("(")) {
      const Level level(*this);
      if (!level.Fits()) return false;
      bool result;
      // Tells "(name: value)" from a parenthesised condition by looking one token past the name;
      // the bound ensures a value token exists.
      if (pos_ + 2 < tokens_.size() && tokens_[pos_ + 1] == ":") {
        std::wstring name = winsim::FromUtf8(tokens_[pos_]);
        pos_ += 2;
        result = Var(name) == winsim::FromUtf8(Unquote(Next()));
      } else {
        result = Or();
      }
      if (!Eat(")")) failed_ = true;
      return result && !failed_;
    }
    std::string name = Next();
    if (name.empty()) return false;
    for (const char* op : {"==", "=", "!="}) {
      if (Eat(op)) {
        // An unset variable compares as an empty string, so "x != 1" holds when x is not set.
        // Names and values are compared with case, unlike keywords.
        bool equal = Var(winsim::FromUtf8(name)) == winsim::FromUtf8(Unquote(Next()));
        return std::string_view(op) == "!=" ? !equal : equal;
      }
    }
    std::string lowered = LowerAscii(name);
    // Reached only when no operator followed, so "screen == x" is still a comparison of a variable
    // named "screen".
    if (lowered == "all" || lowered == "screen") return true;
    std::wstring value = Var(winsim::FromUtf8(name));
    return !value.empty() && value != L"0" && value != L"false";
  }

  std::wstring Var(const std::wstring& name) const {
    auto it = vars_.find(name);
    return it == vars_.end() ? std::wstring() : it->second;
  }
  static std::string Unquote(const std::string& token) {
    if (token.size() >= 2 && (token[0] == '"' || token[0] == '\'')) return token.substr(1, token.size() - 2);
    return token;
  }
  bool Eat(std::string_view token) {
    if (pos_ < tokens_.size() && LowerAscii(tokens_[pos_]) == token) {
      ++pos_;
      return true;
    }
    return false;
  }
  std::string Next() { return pos_ < tokens_.size() ? tokens_[pos_++] : std::string(); }

  void Tokenize(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
      char c = text[i];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
      } else if (c == '"' || c == '\'') {
        size_t end = text.find(c, i + 1);
        end = end == std::string_view::npos ? text.size() : end + 1;
        // The quotes stay on the token, so a quoted "or" is not taken for the operator by Eat.
        tokens_.emplace_back(text.substr(i, end - i));
        i = end;
      } else if (text.substr(i, 2) == "==" || text.substr(i, 2) == "!=" || text.substr(i, 2) == "&&" ||
                 text.substr(i, 2) == "||") {
        // Tried before the single characters, or "!=" would split into "!" and "=".
        tokens_.emplace_back(text.substr(i, 2));
        i += 2;
      } else if (std::string_view("()=:,!").find(c) != std::string_view::npos) {
        tokens_.emplace_back(1, c);
        ++i;
      } else {
        size_t end = i;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
               std::string_view("()=:,!&|\"'").find(text[end]) == std::string_view::npos)
          ++end;
        tokens_.emplace_back(text.substr(i, end - i));
        i = end;
      }
    }
  }

  const MediaVars& vars_;
  std::vector<std::string> tokens_;
  size_t pos_ = 0;
  bool failed_ = false;
  int depth_ = 0;
  bool tooDeep_ = false;
};

// An empty variable map is enough: operands are parsed whatever their values, so the depth reached
// does not depend on the variables. Holds must run first, as it sets the flag.
bool MediaTooDeep(std::string_view condition) {
  const MediaVars none;
  MediaReader reader(condition, none);
  reader.Holds();
  return reader.TooDeep();
}

}  // namespace

StyleSheet ParseStyleSheet(std::string_view css, const std::wstring& url, const SheetImporter& import,
                           SheetBudget& budget) {
  StyleSheet sheet;
  std::vector<std::string> media;
  std::vector<std::wstring> chain{url};
  SheetReader(import, chain, budget).Read(StripComments(css), media, sheet);
  return sheet;
}

std::vector<Declaration> ParseDeclarations(std::string_view text) {
  std::vector<Declaration> declarations;
  std::string cleaned = StripComments(text);
  std::string_view rest = cleaned;
  while (!rest.empty()) {
    // A ";" within quotes or brackets does not split, so "url(a;b)" stays one value.
    size_t end = FindTopLevel(rest, 0, ";");
    std::string_view item = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // The first colon separates, so later ones belong to the value. Items without a colon are
    // skipped.
    size_t colon = item.find(':');
    if (colon == std::string_view::npos) continue;
    Declaration d;
    d.property = LowerAscii(Trim(item.substr(0, colon)));
    std::string value = Trim(item.substr(colon + 1));
    // Only a last "!" followed by "important" is cut off, in any case and spacing: "red !
    // Important" gives "red" with the flag set. Any other "!" stays in the value.
    size_t bang = value.rfind('!');
    if (bang != std::string::npos &&
        LowerAscii(Trim(std::string_view(value).substr(bang + 1))) == "important") {
      d.important = true;
      value = Trim(std::string_view(value).substr(0, bang));
    }
    if (d.property.empty()) continue;
    d.value = winsim::FromUtf8(value);
    declarations.push_back(std::move(d));
  }
  return declarations;
}

// Tests a single condition and parses it anew on each call; a condition nested too deeply gives
// false.
bool MediaHolds(std::string_view condition, const MediaVars& vars) {
  return MediaReader(condition, vars).Holds();
}

}  // namespace html
