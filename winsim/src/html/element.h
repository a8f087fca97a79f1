// The engine's document model: elements, text and comment nodes, and the
// documents they belong to.
//
// Every node is reference counted: a parent holds one reference on each
// child, a window on its root, and UseElement one per use. A node whose count
// drops to zero is freed with the references it held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <winsim/html.h>

#include "stylesheet.h"

namespace html {

struct Document {
  HWND hwnd = nullptr;  // null once the window is gone
  std::wstring url;
  std::vector<StyleSheet> sheets;
};

struct HandlerEntry {
  ElementEventProc proc;
  void* tag;
  UINT groups;
};

// A number no other node of this process has had.
std::uint64_t NewNodeHandle();

struct Element {
  enum class Kind { Element, Text, Comment };

  struct Attribute {
    std::string name;
    std::wstring value;
  };

  Element() = default;
  // A copy's node, under the handle of the node it copies.
  explicit Element(std::uint64_t sameHandle) : handle(sameHandle) {}

  Kind kind = Kind::Element;
  const std::uint64_t handle = NewNodeHandle();  // names the node to the automation
  std::string tag;                               // lower case
  std::vector<Attribute> attributes;
  // The start tag as the source wrote it, kept until an attribute changes.
  std::optional<std::string> sourceStartTag;
  bool selfClosed = false;                // written "<tag ... />"
  std::wstring text;                      // text and comment nodes
  std::optional<std::string> sourceText;  // text and comment nodes as written

  Element* parent = nullptr;
  std::vector<Element*> children;
  std::shared_ptr<Document> document;
  std::atomic<int> references{0};

  UINT state = 0;
  std::vector<Attribute> runtimeStyle;
  std::vector<HandlerEntry> handlers;
  std::optional<std::wstring> editValue;  // inputs and progress once set

  bool IsElement() const { return kind == Kind::Element; }
  const std::wstring* FindAttribute(std::string_view name) const;
  void SetAttribute(std::string_view name, std::wstring_view value);
  bool RemoveAttribute(std::string_view name);
  bool HasClass(std::wstring_view name) const;
  // The parent within the same document (null at a document's root).
  Element* DocumentParent() const;
  size_t IndexInParent() const;
};

void AddRef(Element* e);
void Release(Element* e);

// New nodes have no references yet.
Element* NewElement(std::string tag);
Element* NewText(std::wstring text);

// Appends or inserts `child` (which has no parent) and takes a reference.
void InsertChild(Element* parent, Element* child, size_t index);
// Takes `child` out of its parent; the caller receives the parent's reference.
void RemoveFromParent(Element* child);
// Gives every node of the subtree this document.
void SetDocument(Element* e, const std::shared_ptr<Document>& document);
// Removes and releases every child.
void ClearChildren(Element* e);

// Text content of the subtree within its document.
std::wstring TextOf(const Element* e);

// Calls f(element) for the subtree below `e` in document order, staying in
// e's document; f answers false to stop. Answers false when stopped.
template <typename F>
bool ForEachDescendant(const Element* e, F&& f) {
  std::vector<std::pair<const Element*, size_t>> stack{{e, 0}};
  while (!stack.empty()) {
    auto& [node, index] = stack.back();
    if (index == node->children.size()) {
      stack.pop_back();
      continue;
    }
    Element* child = node->children[index++];
    if (!child->IsElement() || child->document != e->document) continue;
    if (!f(child)) return false;
    stack.emplace_back(child, 0);
  }
  return true;
}

}  // namespace html
