/*
 * Implements the node tree of the engine: attributes, class matching, reference counts, and
 * linking nodes to and from parents. A new node starts with a count of zero, and InsertChild takes
 * the reference that Release later gives back. Parent pointers are plain and own nothing, so code
 * that lets a child go clears them. A subtree may contain nodes of another document, and
 * DocumentParent, SetDocument and TextOf compare document pointers to stay within one.
 */
#include "element.h"

#include <algorithm>

#include "ascii_text.h"
#include "handlers.h"

namespace html {

// Attribute names are HTML's: the markup's come lowered by the parser, a set
// one is lowered too, and every look-up compares without case.
const std::wstring* Element::FindAttribute(std::string_view name) const {
  for (const auto& a : attributes)
    if (EqualAsciiNoCase(a.name, name)) return &a.value;
  return nullptr;
}

void Element::SetAttribute(std::string_view name, std::wstring_view value) {
  // The recorded tag text is dropped on every set, even when the new value equals the old one.
  sourceStartTag.reset();
  for (auto& a : attributes)
    if (EqualAsciiNoCase(a.name, name)) {
      a.value = value;
      return;
    }
  attributes.push_back({LowerAscii(name), std::wstring(value)});
}

bool Element::RemoveAttribute(std::string_view name) {
  auto it = std::find_if(attributes.begin(), attributes.end(),
                         [&](const Attribute& a) { return EqualAsciiNoCase(a.name, name); });
  if (it == attributes.end()) return false;
  attributes.erase(it);
  sourceStartTag.reset();
  return true;
}

// Compares whole words, with case: for class "btn primary" the name "primary" matches, while
// "prim" and "Primary" do not.
bool Element::HasClass(std::wstring_view name) const {
  const std::wstring* classes = FindAttribute("class");
  if (!classes || name.empty()) return false;
  std::wstring_view rest = *classes;
  while (!rest.empty()) {
    size_t start = rest.find_first_not_of(L" \t\r\n\f");
    if (start == std::wstring_view::npos) break;
    rest.remove_prefix(start);
    // The last word has no whitespace after it, so the search gives npos; the minimum turns that
    // into the remaining length and keeps remove_prefix in range.
    size_t end = std::min(rest.find_first_of(L" \t\r\n\f"), rest.size());
    if (rest.substr(0, end) == name) return true;
    rest.remove_prefix(end);
  }
  return false;
}

Element* Element::DocumentParent() const {
  return parent && parent->document == document ? parent : nullptr;
}

// A node without a parent answers 0, the same as a first child, so callers that care must check
// parent themselves.
size_t Element::IndexInParent() const {
  if (!parent) return 0;
  return static_cast<size_t>(std::find(parent->children.begin(), parent->children.end(), this) -
                             parent->children.begin());
}

void AddRef(Element* e) {
  e->references.fetch_add(1, std::memory_order_relaxed);
}

// Frees without recursion: deep trees must not exhaust the stack.
void Release(Element* e) {
  std::vector<Element*> dying;
  if (e->references.fetch_sub(1, std::memory_order_acq_rel) == 1) dying.push_back(e);
  while (!dying.empty()) {
    Element* node = dying.back();
    dying.pop_back();
    // Runs before the children are let go, so a handler told of the detach still finds the subtree
    // in place.
    DetachAllHandlers(node);
    for (Element* child : node->children) {
      // A child referenced from elsewhere outlives this node and must not point to freed memory.
      child->parent = nullptr;
      if (child->references.fetch_sub(1, std::memory_order_acq_rel) == 1) dying.push_back(child);
    }
    delete node;
  }
}

std::uint64_t NewNodeHandle() {
  static std::atomic<std::uint64_t> next{1};
  return next++;
}

Element* NewElement(std::string tag) {
  auto* e = new Element;
  e->tag = std::move(tag);
  return e;
}

Element* NewText(std::wstring text) {
  auto* e = new Element;
  e->kind = Element::Kind::Text;
  e->text = std::move(text);
  return e;
}

void InsertChild(Element* parent, Element* child, size_t index) {
  AddRef(child);
  child->parent = parent;
  // An index past the end appends: with 3 children, 10 becomes 3.
  index = std::min(index, parent->children.size());
  parent->children.insert(parent->children.begin() + static_cast<std::ptrdiff_t>(index), child);
}

// The count stays as it is, so a caller that is done with the child must Release it, also after
// inserting it elsewhere, since InsertChild takes a reference of its own.
void RemoveFromParent(Element* child) {
  Element* parent = child->parent;
  if (!parent) return;
  parent->children.erase(std::find(parent->children.begin(), parent->children.end(), child));
  child->parent = nullptr;
}

void SetDocument(Element* e, const std::shared_ptr<Document>& document) {
  std::vector<Element*> stack{e};
  // A copy, because the first round overwrites e's own document while the children are still
  // compared with the old one.
  auto old = e->document;
  while (!stack.empty()) {
    Element* node = stack.back();
    stack.pop_back();
    node->document = document;
    for (Element* child : node->children)
      if (child->document == old) stack.push_back(child);
  }
}

void ClearChildren(Element* e) {
  // Moved out first, so detach handlers run by Release find e already without children.
  auto children = std::move(e->children);
  e->children.clear();
  for (Element* child : children) {
    child->parent = nullptr;
    Release(child);
  }
}

std::wstring TextOf(const Element* e) {
  if (e->kind == Element::Kind::Text) return e->text;
  if (e->kind == Element::Kind::Comment) return {};
  std::wstring text;
  std::vector<std::pair<const Element*, size_t>> stack{{e, 0}};
  while (!stack.empty()) {
    auto& [node, index] = stack.back();
    if (index == node->children.size()) {
      stack.pop_back();
      continue;
    }
    // The index advances before anything is pushed: emplace_back may move the stack's storage,
    // after which node and index no longer refer to valid entries.
    const Element* child = node->children[index++];
    if (child->document != e->document) continue;
    if (child->kind == Element::Kind::Text)
      text += child->text;
    else if (child->IsElement())
      stack.emplace_back(child, 0);
  }
  return text;
}

}  // namespace html
