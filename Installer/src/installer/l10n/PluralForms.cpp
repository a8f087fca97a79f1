/*
 * Parses a plural formula into a flat list of nodes and evaluates that list for a count. Parser
 * descends from Choice through the levels of Binary to Unary, which goes back to Choice for a
 * parenthesis; a node is appended after the nodes of its operands. Form relies on that order and
 * on the root being last. A parsed list is constant and shared between copies of PluralForms.
 */
#include "l10n/PluralForms.h"

#include <cctype>
#include <cstddef>

namespace GuiFramework::GetTextLocalization::_Details {

struct PluralForms::Node {
  enum class Kind { Count, Number, Not, Binary, Choice };
  Kind kind;
  // Of a binary node: '|' (||), '&' (&&), '=' (==), '!' (!=), 'l' (<=), 'g' (>=), or the operator's
  // character.
  char op = 0;
  long long value = 0;              // of a number
  std::size_t a = 0, b = 0, c = 0;  // operands, as indexes of earlier nodes
};

namespace {

using Node = PluralForms::Node;

// The binary operators from the loosest binding to the tightest, with their codes.
struct Level {
  std::string_view tokens[3];
  char codes[3];
};
// Order matters within a level: were "<" tried before "<=", "n<=4" would be split after "<" and
// fail at "=".
constexpr Level kLevels[] = {
    {{"||"}, {'|'}},
    {{"&&"}, {'&'}},
    {{"==", "!="}, {'=', '!'}},
    {{"<=", ">=", "<"}, {'l', 'g', '<'}},  // ">" is tried after ">="
    {{"+", "-"}, {'+', '-'}},
    {{"*", "/", "%"}, {'*', '/', '%'}},
};
constexpr std::size_t kLevelCount = sizeof(kLevels) / sizeof(kLevels[0]);
// Limits the recursion through parentheses, "!" and the branches of "?:", so a long formula cannot
// exhaust the stack.
constexpr int kMaxDepth = 64;
constexpr long long kMaxNumber = 1'000'000'000;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<std::vector<Node>> Run() {
    const auto root = Choice(0);
    Skip();
    // Text left over makes the whole formula invalid, so "n 1" is refused rather than read as "n".
    if (!root || pos_ != text_.size()) return std::nullopt;
    return std::move(nodes_);
  }

 private:
  void Skip() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }

  bool Take(std::string_view token) {
    Skip();
    // pos_ stays within the text, so substr cannot throw; near the end it returns a shorter piece
    // that fails to match.
    if (text_.substr(pos_, token.size()) != token) return false;
    pos_ += token.size();
    return true;
  }

  std::size_t Add(Node node) {
    nodes_.push_back(node);
    return nodes_.size() - 1;
  }

  std::optional<std::size_t> Choice(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    const auto condition = Binary(0, depth);
    // Without a "?" the condition is the whole result, and a failed parse passes through the same
    // way.
    if (!condition || !Take("?")) return condition;
    const auto yes = Choice(depth + 1);
    if (!yes || !Take(":")) return std::nullopt;
    // Parsing the last branch as a Choice makes chains group to the right: "a ? b : c ? d : e"
    // means "a ? b : (c ? d : e)".
    const auto no = Choice(depth + 1);
    if (!no) return std::nullopt;
    return Add({Node::Kind::Choice, 0, 0, *condition, *yes, *no});
  }

  // The operator of `level` at the current position, or 0.
  char Operator(std::size_t level) {
    const Level& l = kLevels[level];
    for (std::size_t i = 0; i < 3 && !l.tokens[i].empty(); ++i) {
      // "|" and "&" alone, "=" alone and "!" before anything but "=" belong to no operator.
      if (Take(l.tokens[i])) return l.codes[i];
    }
    // This level has four operators but a Level holds three, so ">" is handled apart.
    if (level == 3 && Take(">")) return '>';
    return 0;
  }

  std::optional<std::size_t> Binary(std::size_t level, int depth) {
    if (level == kLevelCount) return Unary(depth);
    auto left = Binary(level + 1, depth);
    while (left) {
      const char op = Operator(level);
      if (op == 0) break;
      const auto right = Binary(level + 1, depth);
      if (!right) return std::nullopt;
      // The result becomes the left operand of the next operator, which groups to the left:
      // "8-3-2" is (8-3)-2 = 3, not 8-(3-2) = 7.
      left = Add({Node::Kind::Binary, op, 0, *left, *right, 0});
    }
    return left;
  }

  std::optional<std::size_t> Unary(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    Skip();
    // "!=" is left for Binary. The operand is a Unary, so "!n*3" means (!n)*3.
    if (pos_ + 1 < text_.size() && text_[pos_] == '!' && text_[pos_ + 1] != '=') {
      ++pos_;
      const auto operand = Unary(depth + 1);
      if (!operand) return std::nullopt;
      return Add({Node::Kind::Not, 0, 0, *operand, 0, 0});
    }
    if (Take("(")) {
      const auto inner = Choice(depth + 1);
      if (!inner || !Take(")")) return std::nullopt;
      // Parentheses need no node of their own: the order of the nodes already expresses the
      // grouping.
      return inner;
    }
    if (Take("n")) return Add({Node::Kind::Count, 0, 0, 0, 0, 0});
    if (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
      long long value = 0;
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
        value = value * 10 + (text_[pos_++] - '0');
        // Checked after each digit, so value is at most kMaxNumber before the next multiplication
        // and cannot overflow.
        if (value > kMaxNumber) return std::nullopt;
      }
      return Add({Node::Kind::Number, 0, value, 0, 0, 0});
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<Node> nodes_;
};

// The sum, difference or product wrapped around as the machine's integers wrap, never overflowing.
long long Wrapped(char op, long long a, long long b) {
  // Overflow of signed integers is undefined in C++, while unsigned ones wrap by definition.
  const auto x = static_cast<unsigned long long>(a), y = static_cast<unsigned long long>(b);
  return static_cast<long long>(op == '+' ? x + y : op == '-' ? x - y : x * y);
}

long long Apply(char op, long long a, long long b) {
  switch (op) {
    case '|':
      return a || b;
    case '&':
      return a && b;
    case '=':
      return a == b;
    case '!':
      return a != b;
    case 'l':
      return a <= b;
    case 'g':
      return a >= b;
    case '<':
      return a < b;
    case '>':
      return a > b;
    case '+':
    case '-':
    case '*':
      return Wrapped(op, a, b);
    case '/':
      // The smallest value divided by -1 does not fit in a long long, so that case is computed as
      // 0 - a with wrapping.
      return b == 0 ? 0 : b == -1 ? Wrapped('-', 0, a) : a / b;
    default:
      // A remainder by -1 is 0 for any a, but computing it for the smallest value is undefined.
      return b == 0 || b == -1 ? 0 : a % b;
  }
}

}  // namespace

std::optional<PluralForms> PluralForms::Parse(std::string_view expression) {
  auto nodes = Parser(expression).Run();
  if (!nodes) return std::nullopt;
  return PluralForms(std::make_shared<const std::vector<Node>>(std::move(*nodes)));
}

long long PluralForms::Form(long long n) const {
  // Each node's operands come before it, so one pass from the first node computes them all.
  std::vector<long long> values(nodes_->size());
  for (std::size_t i = 0; i < nodes_->size(); ++i) {
    const Node& node = (*nodes_)[i];
    switch (node.kind) {
      case Node::Kind::Count:
        values[i] = n;
        break;
      case Node::Kind::Number:
        values[i] = node.value;
        break;
      case Node::Kind::Not:
        values[i] = !values[node.a];
        break;
      case Node::Kind::Binary:
        // Both operands are already computed, so && and || do not short-circuit: "n && 10/n" still
        // divides when n is 0, which is why Apply must give a result for a zero divisor.
        values[i] = Apply(node.op, values[node.a], values[node.b]);
        break;
      case Node::Kind::Choice:
        values[i] = values[node.a] ? values[node.b] : values[node.c];
        break;
    }
  }
  // A parsed formula has at least one node. "n != 1" is stored as n, 1, !=; for n = 3 the values
  // are 3, 1, 1, so the form is 1.
  return values.back();
}

}  // namespace GuiFramework::GetTextLocalization::_Details
