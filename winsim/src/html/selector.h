// CSS selectors: parsing and matching against the engine's elements.
//
// Supported: type, "*", #id, .class, attribute tests ([a], [a=v], [a='v'],
// ~= ^= $= *= |=; the value of "type" compared without case), the
// pseudo-classes :checked :disabled :root :first-child :last-child :empty
// :nth-child(an+b) :nth-of-type(an+b) :not(selector list), the combinators
// descendant, ">", "+", "~", and lists separated by ",". :not nests at most
// 32 deep and a complex selector has at most 64 compounds. Matching never
// leaves the element's document and takes time linear in the compounds times
// the element's ancestors and earlier siblings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

bool Matches(const ComplexSelector& selector, const Element* e);
bool Matches(const SelectorList& list, const Element* e);

}  // namespace html
