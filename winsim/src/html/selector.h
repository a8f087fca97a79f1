// CSS selectors: parsing and matching against the engine's elements.
//
// Supported: type, "*", #id, .class, attribute tests ([a], [a=v], [a='v'],
// ~= ^= $= *= |=), the pseudo-classes :checked :disabled :root :first-child
// :last-child :empty :not(compound), the combinators descendant, ">", "+",
// "~", and lists separated by ",". Matching never leaves the element's
// document.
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

struct Compound {
  std::string tag;  // empty: any
  std::vector<std::wstring> ids;
  std::vector<std::wstring> classes;
  std::vector<AttributeTest> attributes;
  std::vector<std::string> pseudo;
  std::vector<Compound> negated;
};

struct ComplexSelector {
  std::vector<Compound> compounds;
  std::vector<char> combinators;  // between compounds[i] and [i+1]: ' ', '>', '+', '~'
  int Specificity() const;
};

using SelectorList = std::vector<ComplexSelector>;

// Nothing for a selector that does not parse.
std::optional<SelectorList> ParseSelectorList(std::string_view text);

bool Matches(const ComplexSelector& selector, const Element* e);
bool Matches(const SelectorList& list, const Element* e);

}  // namespace html
