#include "selector.h"

#include <algorithm>
#include <cctype>

#include <winsim/text.h>

#include "element.h"

namespace html {
namespace {

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<SelectorList> List() {
    SelectorList list;
    do {
      SkipSpace();
      auto complex = Complex();
      if (!complex) return std::nullopt;
      list.push_back(std::move(*complex));
      SkipSpace();
    } while (Eat(','));
    if (pos_ != text_.size()) return std::nullopt;
    return list;
  }

 private:
  std::optional<ComplexSelector> Complex() {
    ComplexSelector selector;
    auto first = CompoundPart();
    if (!first) return std::nullopt;
    selector.compounds.push_back(std::move(*first));
    while (true) {
      bool space = SkipSpace();
      if (AtEnd() || Peek() == ',' || Peek() == ')') break;
      char combinator = ' ';
      if (Peek() == '>' || Peek() == '+' || Peek() == '~') {
        combinator = text_[pos_++];
        SkipSpace();
      } else if (!space) {
        return std::nullopt;
      }
      auto next = CompoundPart();
      if (!next) return std::nullopt;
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
      compound.tag = Lower(Name());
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
        std::string name = Lower(Name());
        if (name == "not") {
          if (!Eat('(')) return std::nullopt;
          SkipSpace();
          auto inner = CompoundPart();
          SkipSpace();
          if (!inner || !Eat(')')) return std::nullopt;
          compound.negated.push_back(std::move(*inner));
        } else if (name == "checked" || name == "disabled" || name == "root" || name == "first-child" ||
                   name == "last-child" || name == "empty") {
          compound.pseudo.push_back(name);
        } else {
          return std::nullopt;
        }
      } else {
        break;
      }
      any = true;
    }
    if (!any) return std::nullopt;
    return compound;
  }

  std::optional<AttributeTest> Attribute() {
    AttributeTest test;
    SkipSpace();
    test.name = Lower(Name());
    if (test.name.empty()) return std::nullopt;
    SkipSpace();
    if (Eat(']')) return test;
    if (Eat('=')) {
      test.op = '=';
    } else if (!AtEnd() && std::string_view("~^$*|").find(Peek()) != std::string_view::npos &&
               pos_ + 1 < text_.size() && text_[pos_ + 1] == '=') {
      test.op = text_[pos_];
      pos_ += 2;
    } else {
      return std::nullopt;
    }
    SkipSpace();
    if (!AtEnd() && (Peek() == '\'' || Peek() == '"')) {
      char quote = text_[pos_++];
      size_t end = text_.find(quote, pos_);
      if (end == std::string_view::npos) return std::nullopt;
      test.value = winsim::FromUtf8(text_.substr(pos_, end - pos_));
      pos_ = end + 1;
    } else {
      std::string value = Name();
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
};

bool HasToken(std::wstring_view list, std::wstring_view token) {
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(L' ', start);
    if (end == std::wstring_view::npos) end = list.size();
    if (list.substr(start, end - start) == token) return true;
    start = end + 1;
  }
  return false;
}

bool AttributeMatches(const AttributeTest& test, const Element* e) {
  const std::wstring* value = e->FindAttribute(test.name);
  if (!value) return false;
  const std::wstring& v = *value;
  const std::wstring& t = test.value;
  switch (test.op) {
    case 0:
      return true;
    case '=':
      return v == t;
    case '~':
      return HasToken(v, t);
    case '^':
      return !t.empty() && v.starts_with(t);
    case '$':
      return !t.empty() && v.ends_with(t);
    case '*':
      return !t.empty() && v.find(t) != std::wstring::npos;
    case '|':
      return v == t || v.starts_with(t + L"-");
  }
  return false;
}

const Element* SiblingElement(const Element* e, int step) {
  const Element* parent = e->DocumentParent();
  if (!parent) return nullptr;
  auto& siblings = parent->children;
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
  return std::none_of(e->children.begin(), e->children.end(), [](const Element* c) {
    return c->IsElement() || (c->kind == Element::Kind::Text && !c->text.empty());
  });
}

bool CompoundMatches(const Compound& c, const Element* e) {
  if (!e->IsElement()) return false;
  if (!c.tag.empty() && c.tag != e->tag) return false;
  for (const auto& id : c.ids) {
    const std::wstring* value = e->FindAttribute("id");
    if (!value || *value != id) return false;
  }
  for (const auto& name : c.classes)
    if (!e->HasClass(name)) return false;
  for (const auto& test : c.attributes)
    if (!AttributeMatches(test, e)) return false;
  for (const auto& name : c.pseudo)
    if (!PseudoMatches(name, e)) return false;
  for (const auto& negated : c.negated)
    if (CompoundMatches(negated, e)) return false;
  return true;
}

// Matches compounds[0..index] ending at `e`, right to left.
bool MatchFrom(const ComplexSelector& s, size_t index, const Element* e) {
  if (!CompoundMatches(s.compounds[index], e)) return false;
  if (index == 0) return true;
  switch (s.combinators[index - 1]) {
    case '>': {
      const Element* parent = e->DocumentParent();
      return parent && MatchFrom(s, index - 1, parent);
    }
    case '+': {
      const Element* previous = SiblingElement(e, -1);
      return previous && MatchFrom(s, index - 1, previous);
    }
    case '~':
      for (const Element* previous = SiblingElement(e, -1); previous; previous = SiblingElement(previous, -1))
        if (MatchFrom(s, index - 1, previous)) return true;
      return false;
    default:
      for (const Element* ancestor = e->DocumentParent(); ancestor; ancestor = ancestor->DocumentParent())
        if (MatchFrom(s, index - 1, ancestor)) return true;
      return false;
  }
}

int CompoundSpecificity(const Compound& c) {
  int score = static_cast<int>(c.ids.size()) * 10000 +
              static_cast<int>(c.classes.size() + c.attributes.size() + c.pseudo.size()) * 100 +
              (c.tag.empty() ? 0 : 1);
  for (const auto& negated : c.negated) score += CompoundSpecificity(negated);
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

bool Matches(const ComplexSelector& selector, const Element* e) {
  return MatchFrom(selector, selector.compounds.size() - 1, e);
}

bool Matches(const SelectorList& list, const Element* e) {
  return std::any_of(list.begin(), list.end(), [&](const ComplexSelector& s) { return Matches(s, e); });
}

}  // namespace html
