/*
 * Finds the declaration that wins for a property on one element, and derives from it whether the
 * element shows and what size it declares. CascadedValue does the base work: it walks the sheets,
 * the style attribute and the runtime style, and Offer keeps the best ranked declaration. Own
 * turns display and visibility into one element's verdict, which IsShown applies while climbing to
 * the root and ShownBelow while coming down with the parent's state. Nothing is kept between
 * calls, so every query runs the cascade again.
 */
#include "cascade.h"

#include <array>
#include <cwctype>
#include <tuple>

#include <winsim/text.h>

namespace html {
namespace {

constexpr std::array<std::string_view, 8> kHiddenByDefault{"head", "script", "style",    "title",
                                                           "meta", "link",   "template", "base"};

// Tuples compare from left to right, so an important sheet rule {true, 0, ...} beats a plain style
// attribute {false, 1, ...} whatever its specificity.
struct Candidate {
  std::tuple<bool, int, int, int> rank;  // important, origin, specificity, order
  std::wstring value;
};

void Offer(std::optional<Candidate>& best, const Declaration& d, std::string_view property, int origin,
           int specificity, int order) {
  if (d.property != property) return;
  Candidate c{{d.important, origin, specificity, order}, d.value};
  // The >= matters: declarations of one rule share the same order, and the later of two equals has
  // to win.
  if (!best || c.rank >= best->rank) best = std::move(c);
}

std::wstring Keyword(const std::optional<std::wstring>& value) {
  return value ? winsim::ToLower(*value) : std::wstring();
}

}  // namespace

std::optional<std::wstring> CascadedValue(const Element* e, std::string_view property,
                                          const MediaVars& vars) {
  std::optional<Candidate> best;
  int order = 0;
  // An operation whose matching was cut goes on without the style rules.
  if (e->document && !MatchingCut()) {
    for (const StyleSheet& sheet : e->document->sheets) {
      for (const StyleRule& rule : sheet.rules) {
        ++order;
        bool applies = true;
        for (const auto& condition : rule.media) applies = applies && MediaHolds(condition, vars);
        if (!applies) continue;
        // -1 stands for "no selector matched", so that a match of specificity 0 still applies the
        // rule.
        int specificity = -1;
        for (const auto& selector : rule.selectors)
          if (Matches(selector, e)) specificity = std::max(specificity, selector.Specificity());
        if (specificity < 0) continue;
        for (const auto& d : rule.declarations) Offer(best, d, property, 0, specificity, order);
      }
    }
  }
  if (const std::wstring* style = e->FindAttribute("style"))
    for (const auto& d : ParseDeclarations(winsim::ToUtf8(*style))) Offer(best, d, property, 1, 0, ++order);
  // Runtime style is never important, so an important declaration from a sheet or the style
  // attribute still beats it.
  for (const auto& a : e->runtimeStyle)
    if (a.name == property) Offer(best, Declaration{a.name, a.value, false}, property, 2, 0, ++order);
  if (!best) return std::nullopt;
  return best->value;
}

namespace {

// What an element decides for itself: whether it hides itself and what follows
// below it (display none, hidden by default, visibility collapse), and its own
// visibility when it sets one (empty when it inherits).
struct OwnVisibility {
  bool blocks = false;
  std::wstring visibility;
};

OwnVisibility Own(const Element* e, const MediaVars& vars) {
  const std::wstring display = Keyword(CascadedValue(e, "display", vars));
  if (display == L"none") return {true, {}};
  // The list counts only when the cascade gives no display; an explicit "display: block" shows
  // even a title.
  if (display.empty() &&
      std::find(kHiddenByDefault.begin(), kHiddenByDefault.end(), e->tag) != kHiddenByDefault.end())
    return {true, {}};
  std::wstring visibility = Keyword(CascadedValue(e, "visibility", vars));
  if (visibility == L"collapse") return {true, {}};
  if (visibility == L"inherit") visibility.clear();
  return {false, visibility};
}

}  // namespace

bool IsShown(const Element* e, const MediaVars& vars) {
  bool visibilityDecided = false;
  for (const Element* a = e; a; a = a->parent) {
    if (!a->IsElement()) continue;
    const OwnVisibility own = Own(a, vars);
    if (own.blocks) return false;
    // Only the nearest visibility counts, but the climb goes on, since an ancestor that blocks
    // hides everything below it.
    if (!visibilityDecided && !own.visibility.empty()) {
      visibilityDecided = true;
      if (own.visibility == L"hidden") return false;
    }
  }
  return true;
}

Shown ShownBelow(const Shown& parent, const Element* e, const MediaVars& vars) {
  if (!e->IsElement()) return parent;
  const OwnVisibility own = Own(e, vars);
  return {parent.blocked || own.blocks, own.visibility.empty() ? parent.hidden : own.visibility == L"hidden"};
}

// Reads the leading digits only: "120px" gives 120, "12.5px" gives 12, "auto" gives 0. A number
// above 100000 gives 0, and stopping there also keeps the multiplication from overflowing.
UINT DeclaredSize(const Element* e, std::string_view property, const MediaVars& vars) {
  auto value = CascadedValue(e, property, vars);
  if (!value) return 0;
  UINT number = 0;
  for (wchar_t c : *value) {
    if (!std::iswdigit(c)) break;
    number = number * 10 + static_cast<UINT>(c - L'0');
    if (number > 100000) return 0;
  }
  return number;
}

UINT DeclaredMinimum(const Element* root, std::string_view property, const MediaVars& vars) {
  auto pixels = [&](const Element* e) { return DeclaredSize(e, property, vars); };
  // A size of 0 on the root counts as none and leaves the choice to the body.
  if (UINT size = pixels(root)) return size;
  UINT size = 0;
  ForEachDescendant(root, [&](const Element* e) {
    if (e->tag != "body") return true;
    size = pixels(e);
    return false;
  });
  return size;
}

}  // namespace html
