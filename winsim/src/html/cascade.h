// The cascade of the properties the engine acts on (display, visibility and
// the declared minimum size): style sheets of the element's document under
// the window's media variables, then its style attribute, then the style set
// by the engine call; "!important" first, then specificity and order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "element.h"
#include "stylesheet.h"

namespace html {

std::optional<std::wstring> CascadedValue(const Element* e, std::string_view property, const MediaVars& vars);
// The rules of visibility that IsElementVisible documents.
bool IsShown(const Element* e, const MediaVars& vars);
// The same rules handed down a walk from the root, one element at a time, so
// that a walk of the whole tree takes time in proportion to its size: an
// element is shown when ShownBelow(its parent's state, it).Visible().
struct Shown {
  bool blocked = false;  // display none, hidden by default or collapsed on the way down
  bool hidden = false;   // the nearest visibility set on the way down is hidden
  bool Visible() const { return !blocked && !hidden; }
};
Shown ShownBelow(const Shown& parent, const Element* e, const MediaVars& vars);
// The element's own value of a pixel property (0 when it has none).
UINT DeclaredSize(const Element* e, std::string_view property, const MediaVars& vars);
// Pixels of min-width/min-height on the root element, else on the body; 0 when none.
UINT DeclaredMinimum(const Element* root, std::string_view property, const MediaVars& vars);

}  // namespace html
