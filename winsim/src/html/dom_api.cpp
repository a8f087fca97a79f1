// The element calls.
#include <winsim/text.h>

#include "cascade.h"
#include "input.h"
#include "loader.h"
#include "markup.h"
#include "selector.h"
#include "widgets.h"
#include "window_state.h"

namespace html {
namespace {

// Null and unparsable text both give an empty result and a warning; the callers turn that into
// DOM_INVALID_PARAMETER.
std::optional<SelectorList> Selector(const char* text) {
  auto list = text ? ParseSelectorList(text) : std::nullopt;
  if (!list) Report(L"Warning", L"bad selector \"" + winsim::FromUtf8(text ? text : "") + L"\"");
  return list;
}

int DepthOf(const Element* e) {
  int depth = 0;
  for (const Element* a = e->parent; a; a = a->parent) ++depth;
  return depth;
}

MediaVars VarsOf(const Element* e) {
  // An element outside any window is judged with default media variables.
  auto w = WindowOfElement(e);
  return w ? w->mediaVars : MediaVars();
}

// Places parsed nodes under `parent` at `index`, in the parent's document.
void Place(Element* parent, std::vector<Element*>& nodes, size_t index) {
  auto w = WindowOfElement(parent);
  for (Element* node : nodes) {
    SetDocument(node, parent->document);
    // Counting the index up keeps the parsed order: three nodes placed at 0 land at 0, 1 and 2.
    InsertChild(parent, node, index++);
    Release(node);
  }
  // A second pass, so that all nodes are linked before content is prepared for any. The parent
  // test skips a node that has been taken out again in the meantime.
  for (Element* node : nodes)
    if (node->parent) PrepareContent(w.get(), node);
}

}  // namespace

DomResult UseElement(HELEMENT he) {
  if (!he) return DOM_INVALID_HANDLE;
  AddRef(he);
  return DOM_OK;
}

DomResult UnuseElement(HELEMENT he) {
  if (!he) return DOM_INVALID_HANDLE;
  Release(he);
  return DOM_OK;
}

// The root is handed out without a reference of its own; a caller that keeps it calls UseElement.
// The same goes for SelectParent, GetNthChild and GetParentElement.
DomResult GetRootElement(HWND hwnd, HELEMENT* root) {
  if (!root) return DOM_INVALID_PARAMETER;
  *root = nullptr;
  auto w = WindowOf(hwnd);
  if (!w) return DOM_INVALID_HWND;
  *root = w->root;
  return DOM_OK;
}

DomResult SelectElements(HELEMENT he, const char* selector, SelectCallback callback, void* param) {
  if (!he) return DOM_INVALID_HANDLE;
  auto list = Selector(selector);
  if (!list || !callback) return DOM_INVALID_PARAMETER;
  // Matches are gathered first, each with a reference, and the callback runs afterwards: it may
  // then change the tree without upsetting the walk or losing an element still to come.
  std::vector<Element*> found;
  ForEachDescendant(he, [&](Element* e) {
    if (Matches(*list, e)) {
      AddRef(e);
      found.push_back(e);
    }
    return true;
  });
  bool stopped = false;
  for (Element* e : found) {
    // Once the callback returns true it is not called again, but the loop goes on to release the
    // remaining references.
    if (!stopped) stopped = callback(e, param);
    Release(e);
  }
  return DOM_OK;
}

DomResult SelectParent(HELEMENT he, const char* selector, UINT depth, HELEMENT* found) {
  if (!he) return DOM_INVALID_HANDLE;
  if (!found) return DOM_INVALID_PARAMETER;
  *found = nullptr;
  auto list = Selector(selector);
  if (!list) return DOM_INVALID_PARAMETER;
  UINT level = 0;
  // The search begins with the element itself. Depth 0 sets no limit, depth 1 tests only the
  // element, depth 2 also its parent. Finding nothing is still DOM_OK, with a null result.
  for (Element* e = he; e && (depth == 0 || level < depth); e = e->DocumentParent(), ++level) {
    if (Matches(*list, e)) {
      *found = e;
      break;
    }
  }
  return DOM_OK;
}

DomResult GetChildrenCount(HELEMENT he, UINT* count) {
  if (!he) return DOM_INVALID_HANDLE;
  UINT n = 0;
  for (Element* child : he->children) n += child->IsElement();
  *count = n;
  return DOM_OK;
}

// Counts from 0 and over elements only: among text, a, text, b, the number 1 gives b. Past the
// last one the result is null with DOM_INVALID_PARAMETER.
DomResult GetNthChild(HELEMENT he, UINT n, HELEMENT* child) {
  if (!he) return DOM_INVALID_HANDLE;
  *child = nullptr;
  for (Element* c : he->children) {
    if (!c->IsElement()) continue;
    if (n-- == 0) {
      *child = c;
      return DOM_OK;
    }
  }
  return DOM_INVALID_PARAMETER;
}

DomResult GetParentElement(HELEMENT he, HELEMENT* parent) {
  if (!he) return DOM_INVALID_HANDLE;
  *parent = he->parent;
  return DOM_OK;
}

DomResult GetElementHwnd(HELEMENT he, HWND* hwnd, BOOL rootWindow) {
  if (!he) return DOM_INVALID_HANDLE;
  *hwnd = he->document ? he->document->hwnd : nullptr;
  return DOM_OK;
}

DomResult GetElementType(HELEMENT he, std::string* tag) {
  if (!he) return DOM_INVALID_HANDLE;
  *tag = he->tag;
  return DOM_OK;
}

DomResult CreateElement(const char* tag, const wchar_t* text, HELEMENT* he) {
  if (!tag || !*tag || !he) return DOM_INVALID_PARAMETER;
  Element* e = NewElement(tag);
  if (text && *text) InsertChild(e, NewText(text), 0);
  // This reference belongs to the caller, who gives it back with UnuseElement.
  AddRef(e);
  *he = e;
  return DOM_OK;
}

DomResult InsertElement(HELEMENT he, HELEMENT parent, UINT index) {
  if (!he || !parent) return DOM_INVALID_HANDLE;
  // Refuses to put an element into itself or into its own descendant, which would close the tree
  // into a loop.
  for (const Element* a = parent; a; a = a->parent)
    if (a == he) return DOM_INVALID_PARAMETER;
  // Keeps the element alive between leaving the old parent, whose reference is released, and
  // entering the new one.
  AddRef(he);
  if (he->parent) {
    RemoveFromParent(he);
    Release(he);
  }
  SetDocument(he, parent->document);
  // The index counts after the removal: moving a within a, b, c to index 2 gives b, c, a.
  InsertChild(parent, he, index);
  Release(he);
  PrepareContent(WindowOfElement(parent).get(), he);
  return DOM_OK;
}

DomResult DetachElement(HELEMENT he) {
  if (!he) return DOM_INVALID_HANDLE;
  if (!he->parent) return DOM_PASSIVE_HANDLE;
  RemoveFromParent(he);
  // Gives up the tree's reference, so the element survives only if someone else holds one.
  Release(he);
  return DOM_OK;
}

DomResult GetAttributeByName(HELEMENT he, const char* name, std::wstring* value, BOOL* present) {
  if (!he) return DOM_INVALID_HANDLE;
  if (!name || !value) return DOM_INVALID_PARAMETER;
  // A missing attribute and an empty one both give an empty value; only `present` tells them
  // apart.
  const std::wstring* found = he->FindAttribute(name);
  *value = found ? *found : std::wstring();
  if (present) *present = found ? TRUE : FALSE;
  return DOM_OK;
}

DomResult SetAttributeByName(HELEMENT he, const char* name, const wchar_t* value) {
  if (!he) return DOM_INVALID_HANDLE;
  if (!name || !*name) return DOM_INVALID_PARAMETER;
  if (value) {
    he->SetAttribute(name, value);
    // A new src on a frame that is already in a document's tree loads at once; otherwise the
    // attribute is just stored.
    if (he->tag == "frame" && std::string_view(name) == "src" && he->document && he->parent) {
      if (auto w = WindowOfElement(he)) LoadFrame(*w, he);
    }
  } else {
    he->RemoveAttribute(name);
  }
  return DOM_OK;
}

// Gives the winner of the whole cascade, not just what SetStyleAttribute stored, and an empty text
// when nothing declares the property. Values of ancestors are not consulted.
DomResult GetStyleAttribute(HELEMENT he, const char* name, std::wstring* value) {
  if (!he) return DOM_INVALID_HANDLE;
  if (!name || !value) return DOM_INVALID_PARAMETER;
  *value = CascadedValue(he, name, VarsOf(he)).value_or(L"");
  return DOM_OK;
}

DomResult SetStyleAttribute(HELEMENT he, const char* name, const wchar_t* value) {
  if (!he) return DOM_INVALID_HANDLE;
  if (!name || !*name) return DOM_INVALID_PARAMETER;
  auto& style = he->runtimeStyle;
  const bool visual = std::string_view(name) == "visibility" || std::string_view(name) == "display";
  const auto old =
      std::find_if(style.begin(), style.end(), [&](const Element::Attribute& a) { return a.name == name; });
  // Copied before the erase below, which invalidates `old`. The comparison covers the runtime
  // style alone: setting display to "none" twice posts one event, the second call changing
  // nothing.
  const std::wstring before = old == style.end() ? L"" : old->value;
  // Erasing first keeps at most one entry per name; a null or empty value therefore just removes
  // the property.
  std::erase_if(style, [&](const Element::Attribute& a) { return a.name == name; });
  if (value && *value) style.push_back({name, value});
  // A change of the element's visibility is told to its handlers once the
  // current event is done.
  if (visual && before != (value ? value : L"")) PostEvent(he, VISUAL_STATUS_CHANGED, he, 0);
  return DOM_OK;
}

DomResult IsElementVisible(HELEMENT he, BOOL* visible) {
  if (!he) return DOM_INVALID_HANDLE;
  auto w = WindowOfElement(he);
  *visible = w && IsShownIn(*w, he) ? TRUE : FALSE;
  return DOM_OK;
}

DomResult GetElementState(HELEMENT he, UINT* state) {
  if (!he) return DOM_INVALID_HANDLE;
  *state = he->state;
  return DOM_OK;
}

DomResult SetElementState(HELEMENT he, UINT set, UINT clear, BOOL update) {
  if (!he) return DOM_INVALID_HANDLE;
  // A bit in both masks ends up set, since clearing comes first: state 5 with clear 4 and set 6
  // gives 7.
  he->state = (he->state & ~clear) | set;
  return DOM_OK;
}

DomResult UpdateElement(HELEMENT he, BOOL render) {
  return he ? DOM_OK : DOM_INVALID_HANDLE;
}

DomResult GetElementText(HELEMENT he, std::wstring* text) {
  if (!he) return DOM_INVALID_HANDLE;
  *text = TextOf(he);
  return DOM_OK;
}

DomResult SetElementText(HELEMENT he, const wchar_t* text, UINT length) {
  if (!he) return DOM_INVALID_HANDLE;
  // The old content goes in any case, so null text or length 0 empties the element.
  ClearChildren(he);
  if (text && length) {
    Element* node = NewText(std::wstring(text, length));
    node->document = he->document;
    InsertChild(he, node, 0);
  }
  return DOM_OK;
}

DomResult GetElementHtml(HELEMENT he, BOOL outer, std::string* html) {
  if (!he) return DOM_INVALID_HANDLE;
  *html = outer ? OuterHtml(he) : InnerHtml(he);
  return DOM_OK;
}

DomResult SetElementHtml(HELEMENT he, const BYTE* html, UINT size, UINT where) {
  if (!he) return DOM_INVALID_HANDLE;
  if ((!html && size) || where > SIH_APPEND_AFTER_LAST) return DOM_INVALID_PARAMETER;
  // The parse gets the element's tag as context and the depth at which the nodes will sit, one
  // below the element. It comes before ClearChildren, while the old content is still in place.
  ParsedMarkup parsed =
      ParseFragment(std::string_view(reinterpret_cast<const char*>(html), size), he->tag, DepthOf(he) + 1);
  // Markup that was cut is reported, yet the part before the cut is still inserted and the call
  // succeeds.
  if (parsed.cut) Report(L"Error", *parsed.cut + L"; cut there");
  if (where == SIH_REPLACE_CONTENT) ClearChildren(he);
  // The size is read after any clearing, so it is 0 for replaced content and the end of the list
  // for appending.
  Place(he, parsed.nodes, where == SIH_INSERT_AT_START ? 0 : he->children.size());
  return DOM_OK;
}

DomResult GetValue(HELEMENT he, Value* value) {
  if (!he) return DOM_INVALID_HANDLE;
  *value = WidgetValue(he);
  return DOM_OK;
}

DomResult SetValue(HELEMENT he, const Value* value) {
  if (!he) return DOM_INVALID_HANDLE;
  if (!value) return DOM_INVALID_PARAMETER;
  SetWidgetValue(he, *value);
  return DOM_OK;
}

// No layout is computed: the rectangle starts at 0, 0 and takes the document's declared minimum
// size. With min-width 400 on the root and 120 on the element, right is 120 for the margin box and
// 400 for other areas.
DomResult GetElementLocation(HELEMENT he, ElementRect* rect, UINT areas) {
  if (!he) return DOM_INVALID_HANDLE;
  auto w = WindowOfElement(he);
  *rect = {0, 0, 0, 0};
  // An element outside a window, or a window without a root, gets an empty rectangle and DOM_OK.
  if (!w || !w->root) return DOM_OK;
  rect->right = static_cast<int>(DeclaredMinimum(w->root, "min-width", w->mediaVars));
  rect->bottom = static_cast<int>(DeclaredMinimum(w->root, "min-height", w->mediaVars));
  // The margin box of the element itself: its own declared size where it has one.
  if ((areas & MARGIN_BOX) == MARGIN_BOX) {
    if (UINT width = DeclaredSize(he, "min-width", w->mediaVars)) rect->right = static_cast<int>(width);
    if (UINT height = DeclaredSize(he, "min-height", w->mediaVars)) rect->bottom = static_cast<int>(height);
  }
  return DOM_OK;
}

}  // namespace html
