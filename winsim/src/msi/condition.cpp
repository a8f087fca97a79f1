/*
 * Evaluates a condition while parsing it, without building a tree. Each precedence level is a
 * method that calls the next tighter one: Or, And, Not, Comparison, Operand, with parentheses
 * leading back to Or. They share one read position, which moves forward as tokens are recognised.
 * Bad syntax leaves by ConditionError from any depth.
 */
#include "condition.h"

#include <cwctype>
#include <optional>

#include <winsim/text.h>

namespace winsim::msi {
namespace {

// The number, when present, decides the truth: a property holding 0 is false. A quoted "0" carries
// no number and is true, being a text that is not empty.
struct Value {
  std::wstring text;
  std::optional<long long> number;

  bool Truth() const { return number ? *number != 0 : !text.empty(); }
};

std::optional<long long> AsNumber(const std::wstring& text) {
  // Eighteen characters always fit a long long, so stoll below can't overflow. Longer digit
  // strings have no number and compare as texts.
  if (text.empty() || text.size() > 18) return std::nullopt;
  size_t i = text[0] == L'-' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  for (size_t j = i; j < text.size(); ++j)
    if (!std::iswdigit(text[j])) return std::nullopt;
  return std::stoll(text);
}

// Parentheses and NOTs nest at most this deep; real conditions use a few levels.
constexpr int kMaxNesting = 200;

class Parser {
 public:
  Parser(const std::wstring& text, const std::function<std::wstring(const std::wstring&)>& property)
      : text_(text), property_(property) {}

  bool Run() {
    const bool result = Or();
    Skip();
    // Catches what the grammar left unread, such as the B in "A B".
    if (pos_ != text_.size()) throw ConditionError("unexpected text in condition");
    return result;
  }

 private:
  void Skip() {
    while (pos_ < text_.size() && std::iswspace(text_[pos_])) ++pos_;
  }
  // Matches whole words in any case: "or" is the operator, but "ORDER" is a property name. On a
  // mismatch only the white space before it has been consumed, so another token can be tried.
  bool Keyword(const wchar_t* word) {
    Skip();
    const std::wstring w(word);
    if (text_.size() - pos_ < w.size() || !EqualsNoCase(text_.substr(pos_, w.size()), w)) return false;
    const size_t end = pos_ + w.size();
    if (end < text_.size() && (std::iswalnum(text_[end]) || text_[end] == L'_')) return false;
    pos_ = end;
    return true;
  }
  bool Symbol(const wchar_t* symbol) {
    Skip();
    const std::wstring s(symbol);
    if (text_.compare(pos_, s.size(), s) != 0) return false;
    pos_ += s.size();
    return true;
  }

  // And() stands on the left of || so that the right operand is parsed even when the result is
  // already true; skipped, its text would be left for Run to reject.
  bool Or() {
    bool result = And();
    while (Keyword(L"OR")) result = And() || result;
    return result;
  }
  // Binds tighter than OR. Not() comes first for the same reason as in Or: the operand must be
  // consumed even after a false.
  bool And() {
    bool result = Not();
    while (Keyword(L"AND")) result = Not() && result;
    return result;
  }
  // One level deeper for the life of the object.
  class Level {
   public:
    // The limit bounds the recursion and with it the stack. A constructor that throws gets no
    // destructor call, so depth_ stays raised, which is harmless because the exception ends the
    // parse.
    explicit Level(int& depth) : depth_(depth) {
      if (++depth_ > kMaxNesting) throw ConditionError("condition nested too deeply");
    }
    ~Level() { --depth_; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

   private:
    int& depth_;
  };

  // NOT takes in a whole comparison: NOT A = B means NOT (A = B).
  bool Not() {
    if (Keyword(L"NOT")) {
      const Level level(depth_);
      return !Not();
    }
    return Comparison();
  }
  bool Comparison() {
    Skip();
    if (Symbol(L"(")) {
      const Level level(depth_);
      const bool inner = Or();
      if (!Symbol(L")")) throw ConditionError("missing ) in condition");
      return inner;
    }
    const Value left = Operand();
    // The two-character symbols come first; otherwise "<" would match the start of "<=" and leave
    // "=" in front of the right operand.
    for (const wchar_t* op : {L"<>", L"<=", L">=", L"=", L"<", L">"}) {
      if (!Symbol(op)) continue;
      const Value right = Operand();
      int order = 0;
      // Numbers compare only when both sides have one: 10 > 9 is true. Against the quoted "9" the
      // same 10 compares as text, where "10" sorts first, so it is false. Text comparison respects
      // case.
      if (left.number && right.number)
        order = *left.number < *right.number ? -1 : *left.number > *right.number ? 1 : 0;
      else
        order = left.text.compare(right.text) < 0 ? -1 : left.text == right.text ? 0 : 1;
      const std::wstring o(op);
      if (o == L"=") return order == 0;
      if (o == L"<>") return order != 0;
      if (o == L"<") return order < 0;
      if (o == L">") return order > 0;
      if (o == L"<=") return order <= 0;
      return order >= 0;
    }
    return left.Truth();
  }
  Value Operand() {
    Skip();
    if (pos_ >= text_.size()) throw ConditionError("missing operand in condition");
    if (text_[pos_] == L'"') {
      // There is no escape character, so a quoted text can't contain a quote.
      const size_t end = text_.find(L'"', pos_ + 1);
      if (end == std::wstring::npos) throw ConditionError("unterminated text in condition");
      Value v{text_.substr(pos_ + 1, end - pos_ - 1), std::nullopt};
      pos_ = end + 1;
      return v;
    }
    const size_t start = pos_;
    if (text_[pos_] == L'-') ++pos_;
    if (pos_ < text_.size() && std::iswdigit(text_[pos_])) {
      while (pos_ < text_.size() && std::iswdigit(text_[pos_])) ++pos_;
      const std::wstring digits = text_.substr(start, pos_ - start);
      return {digits, AsNumber(digits)};
    }
    // A minus without a digit after it is put back, and the name scan below then rejects it.
    pos_ = start;
    bool environment = false;
    if (text_[pos_] == L'%') {
      environment = true;
      ++pos_;
    }
    const size_t nameStart = pos_;
    while (pos_ < text_.size() && (std::iswalnum(text_[pos_]) || text_[pos_] == L'_' || text_[pos_] == L'.'))
      ++pos_;
    if (pos_ == nameStart) throw ConditionError("unexpected character in condition");
    const std::wstring name = text_.substr(nameStart, pos_ - nameStart);
    const std::wstring value = environment ? std::wstring() : property_(name);
    return {value, AsNumber(value)};
  }

  // Both are references to the caller's objects, so a Parser must not outlive the call that made
  // it.
  const std::wstring& text_;
  const std::function<std::wstring(const std::wstring&)>& property_;
  size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

bool EvaluateCondition(const std::wstring& condition,
                       const std::function<std::wstring(const std::wstring&)>& property) {
  // Decided before parsing, since Operand would throw for a condition without any operand.
  if (condition.find_first_not_of(L" \t\r\n") == std::wstring::npos) return true;
  return Parser(condition, property).Run();
}

}  // namespace winsim::msi
