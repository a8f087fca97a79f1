// CSS selectors: parsing and matching against the engine's elements.
//
// Supported: type, "*", #id, .class, attribute tests ([a], [a=v], [a='v'],
// ~= ^= $= *= |=; the value of "type" compared without case), the
// pseudo-classes :checked :disabled :root :first-child :last-child :empty
// :nth-child(an+b) :nth-of-type(an+b) :not(selector list), the combinators
// descendant, ">", "+", "~", and lists separated by ",". :not nests at most
// 32 deep and a complex selector has at most 64 compounds. Matching never
// leaves the element's document; within one match each negated list and each
// search along ancestors or earlier siblings is answered once per element,
// and every match spends from a budget (MatchScope).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "give_up.h"

namespace html {

struct Element;

struct AttributeTest {
  std::string name;
  char op = 0;  // 0 presence, '=' equals, '~' '^' '$' '*' '|'
  std::wstring value;
};

// The element is at a position a*n+b (counting from 1) for some n >= 0,
// among its element siblings or among those of its own type.
struct NthTest {
  int a = 0;
  int b = 0;
  bool ofType = false;
};

struct ComplexSelector;
using SelectorList = std::vector<ComplexSelector>;

struct Compound {
  std::string tag;  // empty: any
  std::vector<std::wstring> ids;
  std::vector<std::wstring> classes;
  std::vector<AttributeTest> attributes;
  std::vector<std::string> pseudo;
  std::vector<NthTest> nth;
  std::vector<SelectorList> negated;
};

struct ComplexSelector {
  std::vector<Compound> compounds;
  std::vector<char> combinators;  // between compounds[i] and [i+1]: ' ', '>', '+', '~'
  int Specificity() const;
};

// Nothing for a selector that does not parse.
std::optional<SelectorList> ParseSelectorList(std::string_view text);

// What one operation may spend on matching (an automation request, a
// picture of the window, or else each match on its own): a compound tested on
// an element is a step, and so is each character an attribute test reads.
// Once the steps are spent, or the operation is given up (`giveUp`, read now
// and then), every match of the operation answers "no" at once. Scopes nest
// on a thread; the outermost one counts. A match outside any scope has a
// scope of its own that reports an Error when it is spent.
class MatchScope {
 public:
  static constexpr std::uint64_t kOperationSteps = 1'000'000;

  explicit MatchScope(std::uint64_t steps = kOperationSteps, GiveUp giveUp = {});
  ~MatchScope();
  MatchScope(const MatchScope&) = delete;
  MatchScope& operator=(const MatchScope&) = delete;

  // Whether the operation's matching was cut short: its budget spent or the operation given up.
  bool Cut() const;
  // The same, with the operation's give-up read now.
  bool CutNow();
  std::uint64_t steps() const { return steps_; }

 private:
  friend class MatchRun;
  // Counts `steps`; false once the operation is cut.
  bool Spend(std::uint64_t steps);

  MatchScope* outer_;
  std::uint64_t steps_;
  std::uint64_t left_;
  const GiveUp giveUp_;
  bool cut_ = false;
};

bool Matches(const ComplexSelector& selector, const Element* e);
bool Matches(const SelectorList& list, const Element* e);
// Whether the thread's operation is cut, its give-up read now: its rules need
// not be tried any more, and its long work ends.
bool MatchingCut();

}  // namespace html
