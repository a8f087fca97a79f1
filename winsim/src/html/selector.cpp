/*
 * Parses selector text into lists of complex selectors and decides whether an element matches
 * them, within a budget of steps. The parser reads the text once by recursive descent and yields
 * the whole list or nothing. Matching starts at the element with the rightmost compound and works
 * left through parents and earlier siblings, keeping its answers for the length of one match. The
 * scopes open on a thread form a chain: inner ones pass their spending to the outermost, and once
 * that is cut, matches come out false.
 */
#include "selector.h"

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <memory>
#include <unordered_map>

#include <winsim/text.h>

#include "ascii_text.h"
#include "element.h"
#include "window_state.h"

namespace html {
namespace {

// Bytes from 0x80 up count as name characters, so a UTF-8 name outside ASCII is read whole.
bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// :not() inside :not() nests at most this deep, and a complex selector has at
// most this many compounds.
constexpr int kMaxNotNesting = 32;
// The matcher goes deeper by one Match call, and a Search call for ' ' and '~', with each compound
// to the left, so this bounds its stack.
constexpr size_t kMaxCompounds = 64;

// Recursive descent with pos_ as its cursor. A part that fails leaves pos_ where it stopped, so
// its caller has to fail too and cannot try another reading from there.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<SelectorList> List() {
    auto list = Items();
    // Items also stops at a ")", which only a :not() may take; in "a)" it is left over and the
    // text fails.
    if (!list || pos_ != text_.size()) return std::nullopt;
    return list;
  }

 private:
  // Complex selectors separated by ",", up to the end or a ")".
  std::optional<SelectorList> Items() {
    SelectorList list;
    do {
      SkipSpace();
      auto complex = Complex();
      // An empty item, as in "a,,b", "a," or an empty text, has no compound and fails the whole
      // list.
      if (!complex) return std::nullopt;
      list.push_back(std::move(*complex));
      SkipSpace();
    } while (Eat(','));
    return list;
  }

  // Keeps one combinator fewer than compounds, combinators[i] standing between compounds[i] and
  // compounds[i + 1]: "a > b c" gives the compounds a, b, c and the combinators '>' and ' '.
  std::optional<ComplexSelector> Complex() {
    ComplexSelector selector;
    auto first = CompoundPart();
    if (!first) return std::nullopt;
    selector.compounds.push_back(std::move(*first));
    while (true) {
      // Blanks are a combinator only when no sign and no end follows: "a b" gives ' ', "a > b"
      // gives '>', and the blank in "a , b" gives none.
      bool space = SkipSpace();
      if (AtEnd() || Peek() == ',' || Peek() == ')') break;
      char combinator = ' ';
      if (Peek() == '>' || Peek() == '+' || Peek() == '~') {
        combinator = text_[pos_++];
        SkipSpace();
      } else if (!space) {
        // The compound stopped at a character it cannot read and no blank parts it from the next,
        // as in "a*".
        return std::nullopt;
      }
      auto next = CompoundPart();
      if (!next || selector.compounds.size() == kMaxCompounds) return std::nullopt;
      selector.combinators.push_back(combinator);
      selector.compounds.push_back(std::move(*next));
    }
    return selector;
  }

  std::optional<Compound> CompoundPart() {
    Compound compound;
    bool any = false;
    if (Eat('*')) {
      any = true;
    } else if (!AtEnd() && IsNameChar(Peek())) {
      // Lower-cased once here, since CompoundMatches compares tags exactly.
      compound.tag = LowerAscii(Name());
      any = true;
    }
    while (!AtEnd()) {
      char c = Peek();
      if (c == '#' || c == '.') {
        ++pos_;
        std::string name = Name();
        if (name.empty()) return std::nullopt;
        (c == '#' ? compound.ids : compound.classes).push_back(winsim::FromUtf8(name));
      } else if (c == '[') {
        ++pos_;
        auto test = Attribute();
        if (!test) return std::nullopt;
        compound.attributes.push_back(std::move(*test));
      } else if (c == ':') {
        ++pos_;
        std::string name = LowerAscii(Name());
        if (name == "not") {
          // Each nested :not() comes back here through Items, so depth_ bounds the recursion
          // whatever the text holds; one level too many fails the whole text.
          if (!Eat('(') || depth_ == kMaxNotNesting) return std::nullopt;
          ++depth_;
          auto inner = Items();
          --depth_;
          if (!inner || !Eat(')')) return std::nullopt;
          compound.negated.push_back(std::move(*inner));
        } else if (name == "nth-child" || name == "nth-of-type") {
          auto test = Nth();
          if (!test) return std::nullopt;
          test->ofType = name == "nth-of-type";
          compound.nth.push_back(*test);
        } else if (name == "checked" || name == "disabled" || name == "root" || name == "first-child" ||
                   name == "last-child" || name == "empty") {
          compound.pseudo.push_back(name);
        } else {
          // Other pseudo-classes such as ":hover", and pseudo-elements such as "::before" (the
          // name after the first colon is empty), fail the whole list rather than being ignored.
          return std::nullopt;
        }
      } else {
        break;
      }
      any = true;
    }
    // Reached with nothing read when a selector starts with a combinator, as "> a" does.
    if (!any) return std::nullopt;
    return compound;
  }

  // "(an+b)", "(odd)" or "(even)", blanks allowed inside the parentheses
  // and around the sign of b.
  std::optional<NthTest> Nth() {
    if (!Eat('(')) return std::nullopt;
    SkipSpace();
    NthTest test;
    const std::string word = LowerAscii(Name());
    if (word == "odd" || word == "even") {
      test = {2, word == "odd" ? 1 : 0};
    } else {
      // Name takes "2n-1" or "-n" as one word, because digits and '-' are name characters. The
      // cursor goes back to the start of that word to read signs and numbers apart.
      pos_ -= word.size();
      int sign = 1;
      if (Eat('-'))
        sign = -1;
      else
        Eat('+');
      const auto digits = Digits();
      if (!AtEnd() && (Peek() == 'n' || Peek() == 'N')) {
        ++pos_;
        // Without a number before the n the factor is 1, so "-n+3" gives a = -1 and b = 3.
        test.a = sign * digits.value_or(1);
        const size_t beforeB = pos_;
        SkipSpace();
        if (!AtEnd() && (Peek() == '+' || Peek() == '-')) {
          const int bSign = text_[pos_++] == '-' ? -1 : 1;
          SkipSpace();
          const auto b = Digits();
          if (!b) return std::nullopt;
          test.b = bSign * *b;
        } else {
          pos_ = beforeB;
        }
      } else {
        if (!digits) return std::nullopt;
        test.b = sign * *digits;
      }
      if (!AtEnd() && IsNameChar(Peek())) return std::nullopt;
    }
    SkipSpace();
    if (!Eat(')')) return std::nullopt;
    return test;
  }

  // Decimal digits as a number; nothing without a digit or past nine of them.
  std::optional<int> Digits() {
    const size_t start = pos_;
    while (!AtEnd() && std::isdigit(static_cast<unsigned char>(Peek()))) ++pos_;
    // Nine digits give at most 999999999, which fits a 32-bit int with either sign, so stoi does
    // not throw.
    if (pos_ == start || pos_ - start > 9) return std::nullopt;
    return std::stoi(std::string(text_.substr(start, pos_ - start)));
  }

  std::optional<AttributeTest> Attribute() {
    AttributeTest test;
    SkipSpace();
    test.name = LowerAscii(Name());
    if (test.name.empty()) return std::nullopt;
    SkipSpace();
    // A bare "[name]" sets no operator; AttributeMatches takes op 0 as a test that the attribute
    // is there.
    if (Eat(']')) return test;
    if (Eat('=')) {
      test.op = '=';
    } else if (!AtEnd() && std::string_view("~^$*|").find(Peek()) != std::string_view::npos &&
               pos_ + 1 < text_.size() && text_[pos_ + 1] == '=') {
      // The first character alone stands for the operator: "^=" is kept as '^'.
      test.op = text_[pos_];
      pos_ += 2;
    } else {
      return std::nullopt;
    }
    SkipSpace();
    if (!AtEnd() && (Peek() == '\'' || Peek() == '"')) {
      char quote = text_[pos_++];
      // The value runs to the next quote of the same kind, with no escapes read, so a "]" or the
      // other quote may stand inside it.
      size_t end = text_.find(quote, pos_);
      if (end == std::string_view::npos) return std::nullopt;
      test.value = winsim::FromUtf8(text_.substr(pos_, end - pos_));
      pos_ = end + 1;
    } else {
      std::string value = Name();
      // Only an unquoted value has to hold something: [a=""] parses and [a=] does not.
      if (value.empty()) return std::nullopt;
      test.value = winsim::FromUtf8(value);
    }
    SkipSpace();
    if (!Eat(']')) return std::nullopt;
    return test;
  }

  std::string Name() {
    size_t start = pos_;
    while (!AtEnd() && IsNameChar(Peek())) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }
  bool SkipSpace() {
    size_t start = pos_;
    while (!AtEnd() && std::isspace(static_cast<unsigned char>(Peek()))) ++pos_;
    return pos_ != start;
  }
  bool Eat(char c) {
    if (AtEnd() || Peek() != c) return false;
    ++pos_;
    return true;
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
};

constexpr std::wstring_view kBlanks = L" \t\n\r\f";

// Whether `token` is one of the blank-separated words of `list`; a token that
// is empty or holds a blank is never one.
bool HasToken(std::wstring_view list, std::wstring_view token) {
  if (token.empty() || token.find_first_of(kBlanks) != std::wstring_view::npos) return false;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find_first_of(kBlanks, start);
    if (end == std::wstring_view::npos) end = list.size();
    // Two blanks in a row give an empty word, which cannot equal the token, known by now not to be
    // empty.
    if (list.substr(start, end - start) == token) return true;
    start = end + 1;
  }
  return false;
}

std::wstring Fold(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

// Whether `needle` (not empty) occurs in `text`, in time linear in both.
bool Contains(std::wstring_view text, std::wstring_view needle) {
  // Knuth-Morris-Pratt: border[i] is the length of the longest proper prefix of the needle that
  // also ends at i, for "abab" 0, 0, 1, 2. After a mismatch k falls back to a border, so no
  // character of the text is read again from an earlier start.
  std::vector<std::size_t> border(needle.size(), 0);
  for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = border[k - 1];
    if (needle[i] == needle[k]) ++k;
    border[i] = k;
  }
  for (std::size_t i = 0, k = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != needle[k]) k = border[k - 1];
    if (text[i] == needle[k]) ++k;
    // Returning at once also keeps k below needle.size(), as the next round indexes needle[k].
    if (k == needle.size()) return true;
  }
  return false;
}

// The steps an attribute test reads: the characters of the value and of the test's text.
std::uint64_t AttributeCost(const AttributeTest& test, const Element* e) {
  const std::wstring* value = e->FindAttribute(test.name);
  // Charged before AttributeMatches runs, so a value too long for the budget is not compared at
  // all. The 1 makes a test of a missing attribute cost something too.
  return 1 + (value ? value->size() : 0) + test.value.size();
}

bool AttributeMatches(const AttributeTest& test, const Element* e) {
  const std::wstring* value = e->FindAttribute(test.name);
  if (!value) return false;
  if (test.op == 0) return true;
  // HTML compares the value of "type" without case.
  const bool fold = test.name == "type";
  // v and t may view these strings, so they are declared outside the block that fills them.
  std::wstring foldedValue;
  std::wstring foldedTest;
  std::wstring_view v = *value;
  std::wstring_view t = test.value;
  if (fold) {
    v = foldedValue = Fold(*value);
    t = foldedTest = Fold(test.value);
  }
  switch (test.op) {
    case 0:
      return true;
    case '=':
      return v == t;
    case '~':
      return HasToken(v, t);
    case '^':
      // Every string starts with, ends with and contains the empty one; the checks for empty make
      // these three operators match nothing then, and keep an empty needle from Contains.
      return !t.empty() && v.starts_with(t);
    case '$':
      return !t.empty() && v.ends_with(t);
    case '*':
      return !t.empty() && Contains(v, t);
    case '|':
      // "en" matches "en" and "en-US" but not "english"; the size is compared before v[t.size()]
      // is read.
      return v == t || (v.starts_with(t) && v.size() > t.size() && v[t.size()] == L'-');
  }
  return false;
}

const Element* SiblingElement(const Element* e, int step) {
  const Element* parent = e->DocumentParent();
  if (!parent) return nullptr;
  auto& siblings = parent->children;
  // Signed, so that stepping back from index 0 gives -1 and ends the loop instead of wrapping
  // round.
  auto index = static_cast<std::ptrdiff_t>(e->IndexInParent());
  for (index += step; index >= 0 && index < static_cast<std::ptrdiff_t>(siblings.size()); index += step)
    if (siblings[static_cast<size_t>(index)]->IsElement()) return siblings[static_cast<size_t>(index)];
  return nullptr;
}

bool PseudoMatches(const std::string& name, const Element* e) {
  if (name == "checked") return e->state & STATE_CHECKED;
  if (name == "disabled") return e->state & STATE_DISABLED;
  if (name == "root") return !e->DocumentParent();
  if (name == "first-child") return e->DocumentParent() && !SiblingElement(e, -1);
  if (name == "last-child") return e->DocumentParent() && !SiblingElement(e, 1);
  // Answers "empty", the one name the parser accepts that is not tested above; a name added there
  // needs its own branch before this line. Text of blanks counts as content, a text node without
  // characters does not.
  return std::none_of(e->children.begin(), e->children.end(), [](const Element* c) {
    return c->IsElement() || (c->kind == Element::Kind::Text && !c->text.empty());
  });
}

// The element's position among its parent's elements (of its own type), from 1.
int Position(const Element* e, bool ofType) {
  const Element* parent = e->DocumentParent();
  if (!parent) return 1;
  // Walks back from e and counts the elements before it. For the last of the children text, p,
  // div, p the position is 3, and 2 among its own type.
  int position = 1;
  const auto& siblings = parent->children;
  for (auto it = std::find(siblings.begin(), siblings.end(), e); it != siblings.begin();) {
    const Element* previous = *--it;
    if (previous->IsElement() && (!ofType || previous->tag == e->tag)) ++position;
  }
  return position;
}

bool NthMatches(const NthTest& test, const Element* e) {
  // Solves position = a * k + b for a whole k of 0 or more. "2n+1" at position 5 leaves 4, so k =
  // 2 and it matches; "-n+3" at position 4 leaves 1, so k = -1 and it does not.
  const long long offset = static_cast<long long>(Position(e, test.ofType)) - test.b;
  // Handled first, as the line below divides by a.
  if (test.a == 0) return offset == 0;
  return offset % test.a == 0 && offset / test.a >= 0;
}

// The innermost scope open on this thread, null when there is none. One per thread, so threads
// matching at the same time do not share a budget.
thread_local MatchScope* currentScope = nullptr;

}  // namespace

// One match with what it works out: the answer of each negated selector at
// each element and of each search along ancestors or earlier siblings, kept
// for the whole match, so a negation tested on every ancestor, or a chain of
// descendant combinators, is worked out once per element. Nothing is kept
// (and nothing allocated) until a search or a negation needs it.
class MatchRun {
 public:
  explicit MatchRun(MatchScope& scope) : scope_(scope) {}

  bool Matches(const SelectorList& list, const Element* e) {
    for (const ComplexSelector& complex : list)
      if (Matches(complex, e)) return true;
    return false;
  }

  bool Matches(const ComplexSelector& complex, const Element* e) {
    // A cut match stopped before its end, so even a true answer is dropped. The index of the last
    // compound relies on there being at least one, which the parser ensures.
    return Match(complex, complex.compounds.size() - 1, e) && !scope_.Cut();
  }

 private:
  enum class Kind : std::uintptr_t { Negated, Ancestors, Siblings };
  struct Key {
    // Selectors are told apart by address, so they must stay in place for as long as the MatchRun
    // lives.
    const void* selector;
    std::size_t index;
    const Element* element;
    Kind kind;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      std::size_t h = std::hash<const void*>()(k.selector);
      h = h * 31 + k.index;
      h = h * 31 + std::hash<const Element*>()(k.element);
      return h * 31 + static_cast<std::size_t>(k.kind);
    }
  };

  // Matches compounds[0..index] of `s` ending at `e`, right to left.
  bool Match(const ComplexSelector& s, std::size_t index, const Element* e) {
    if (!CompoundMatches(s.compounds[index], e)) return false;
    if (index == 0) return true;
    // '>' and '+' leave one candidate to try; '~' and the blank leave a whole row of them, which
    // Search walks.
    switch (s.combinators[index - 1]) {
      case '>': {
        const Element* parent = e->DocumentParent();
        return parent && Match(s, index - 1, parent);
      }
      case '+': {
        const Element* previous = SiblingElement(e, -1);
        return previous && Match(s, index - 1, previous);
      }
      case '~':
        return Search(s, index - 1, SiblingElement(e, -1), Kind::Siblings);
      default:
        return Search(s, index - 1, e->DocumentParent(), Kind::Ancestors);
    }
  }

  // Whether compounds[0..index] end at `from` or at one of its ancestors (or
  // earlier siblings). Iterative: the walk is as long as the document is deep.
  bool Search(const ComplexSelector& s, std::size_t index, const Element* from, Kind kind) {
    std::vector<const Element*> walked;
    bool result = false;
    for (const Element* e = from; e;
         e = kind == Kind::Ancestors ? e->DocumentParent() : SiblingElement(e, -1)) {
      const auto known = known_.find({&s, index, e, kind});
      if (known != known_.end()) {
        // A stored answer covers its element and all those further along the walk, so it settles
        // the rest; the elements before it have already failed themselves.
        result = known->second;
        break;
      }
      // A cut stores false for the elements walked so far, which does not change the outcome,
      // since Matches answers false from then on.
      if (!scope_.Spend(1)) break;
      walked.push_back(e);
      // A failure further left only moves the walk on: for "a > b c", a b whose parent is no a is
      // passed over and the next ancestor tried.
      if (Match(s, index, e)) {
        result = true;
        break;
      }
    }
    // Every element walked before an answer shares it.
    for (const Element* e : walked) known_[{&s, index, e, kind}] = result;
    return result;
  }

  bool CompoundMatches(const Compound& c, const Element* e) {
    // One step for each compound tried at an element, paid before any of its tests.
    if (!scope_.Spend(1) || !e->IsElement()) return false;
    if (!c.tag.empty() && c.tag != e->tag) return false;
    for (const auto& id : c.ids) {
      const std::wstring* value = e->FindAttribute("id");
      if (!value || *value != id) return false;
    }
    for (const auto& name : c.classes)
      if (!e->HasClass(name)) return false;
    for (const auto& test : c.attributes)
      if (!scope_.Spend(AttributeCost(test, e)) || !AttributeMatches(test, e)) return false;
    for (const auto& name : c.pseudo)
      if (!PseudoMatches(name, e)) return false;
    for (const auto& test : c.nth)
      if (!NthMatches(test, e)) return false;
    // Cut has to be asked as well: a negated selector cut short comes back as not matching, which
    // would otherwise make the :not() hold.
    for (const auto& negated : c.negated)
      if (NegatedMatches(negated, e) || scope_.Cut()) return false;
    return true;
  }

  bool NegatedMatches(const SelectorList& list, const Element* e) {
    const Key key{&list, 0, e, Kind::Negated};
    if (const auto known = known_.find(key); known != known_.end()) return known->second;
    const bool result = Matches(list, e);
    // Looked up afresh, because the nested match may have added entries to known_ and rehashed it.
    known_[key] = result;
    return result;
  }

  MatchScope& scope_;
  std::unordered_map<Key, bool, KeyHash> known_;
};

namespace {

// Weighs an id 10000, a class, attribute or pseudo-class 100 and a tag 1; "*" adds nothing.
// "li.on:not(#a, .b)" scores 1 + 100 + 10000 = 10101, the negation giving only its highest.
int CompoundSpecificity(const Compound& c) {
  int score =
      static_cast<int>(c.ids.size()) * 10000 +
      static_cast<int>(c.classes.size() + c.attributes.size() + c.pseudo.size() + c.nth.size()) * 100 +
      (c.tag.empty() ? 0 : 1);
  // A negation counts as its most specific selector.
  for (const auto& negated : c.negated) {
    int most = 0;
    for (const auto& complex : negated) most = std::max(most, complex.Specificity());
    score += most;
  }
  return score;
}

}  // namespace

int ComplexSelector::Specificity() const {
  int score = 0;
  for (const auto& c : compounds) score += CompoundSpecificity(c);
  return score;
}

std::optional<SelectorList> ParseSelectorList(std::string_view text) {
  return Parser(text).List();
}

// A scope opened inside another keeps its own steps and giveUp, but Spend, Cut and CutNow go to
// the outermost one, so nesting never renews a budget.
MatchScope::MatchScope(std::uint64_t steps, GiveUp giveUp)
    : outer_(currentScope), steps_(steps), left_(steps), giveUp_(giveUp) {
  currentScope = this;
}

MatchScope::~MatchScope() {
  // Scopes must end in the reverse order of their start and on the same thread, as local variables
  // do; otherwise currentScope would be left at one that is gone.
  currentScope = outer_;
}

bool MatchScope::Cut() const {
  return outer_ ? outer_->Cut() : cut_;
}

// Asks giveUp at once, where Cut only reads the flag and Spend asks now and then. A cut stays for
// the life of the scope.
bool MatchScope::CutNow() {
  if (outer_) return outer_->CutNow();
  cut_ = cut_ || giveUp_.Now();
  return cut_;
}

bool MatchScope::Spend(std::uint64_t steps) {
  if (outer_) return outer_->Spend(steps);
  if (cut_) return false;
  // Whether the operation was given up is read now and then, not at every step.
  const bool check = (left_ >> 16) != ((left_ - std::min(left_, steps)) >> 16);
  // Taking no more than is left keeps the unsigned count from wrapping. The check above falls due
  // when left_ passes below a multiple of 65536: 2 steps from 65537 lead to 65535, and left_ >> 16
  // goes from 1 to 0.
  left_ -= std::min(left_, steps);
  // Reaching 0 is already a cut, so a budget of n steps lets n - 1 through.
  cut_ = left_ == 0 || (check && giveUp_.Now());
  return !cut_;
}

namespace {

// Runs one match in the thread's scope, or in one of its own that reports a spent budget.
template <typename Selector>
bool MatchInScope(const Selector& selector, const Element* e) {
  // Each call has its own MatchRun, so no kept answer outlives a change to the tree. A cut in an
  // open scope is not reported here but left to the scope's owner, as PageWriter::Write does.
  if (currentScope) return !currentScope->Cut() && MatchRun(*currentScope).Matches(selector, e);
  MatchScope own(MatchScope::kOperationSteps);
  const bool result = MatchRun(own).Matches(selector, e);
  if (own.Cut())
    Report(L"Error", L"a selector passes the budget of " + std::to_wstring(own.steps()) +
                         L" matching steps: it matches nothing");
  return result;
}

}  // namespace

bool Matches(const ComplexSelector& selector, const Element* e) {
  return MatchInScope(selector, e);
}

bool Matches(const SelectorList& list, const Element* e) {
  return MatchInScope(list, e);
}

// Lets a caller with many matches to run stop between them; false when no scope is open on this
// thread.
bool MatchingCut() {
  return currentScope && currentScope->CutNow();
}

}  // namespace html
