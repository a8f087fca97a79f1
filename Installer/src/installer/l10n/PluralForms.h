// The plural formula of a message catalogue's header ("plural=EXPR;"): a C
// expression of the count n with the operators ?: || && == != < <= > >=
// + - * / % ! and parentheses, as gettext defines it. It is parsed once and
// evaluated for each count; a division or remainder by zero gives 0.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace GuiFramework::GetTextLocalization::_Details {

class PluralForms {
 public:
  // The formula of `expression`, or nothing when it is not one.
  static std::optional<PluralForms> Parse(std::string_view expression);

  // The index of the plural form for `n`.
  long long Form(long long n) const;

  struct Node;

 private:
  explicit PluralForms(std::shared_ptr<const std::vector<Node>> nodes) : nodes_(std::move(nodes)) {}

  // Every node of the tree; the root is the last.
  std::shared_ptr<const std::vector<Node>> nodes_;
};

}  // namespace GuiFramework::GetTextLocalization::_Details
