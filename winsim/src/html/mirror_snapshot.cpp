/*
 * Copies a window's node tree into detached nodes, so that pages can be written from it while the
 * window changes. The constructor walks the tree from the root, gives the copies of one document's
 * nodes one shared document, then gathers the document roots. The destructor drops the single
 * reference taken on the copied root.
 */
#include "mirror_snapshot.h"

#include <map>
#include <utility>

namespace html {

MirrorSnapshot::MirrorSnapshot(const WindowState& w) : mediaVars_(w.mediaVars) {
  if (!w.root) return;
  std::map<const Document*, std::shared_ptr<Document>> documents;
  const auto copyOf = [&documents](const Element* e) {
    auto* copy = new Element(e->handle);
    copy->kind = e->kind;
    copy->tag = e->tag;
    copy->attributes = e->attributes;
    copy->text = e->text;
    copy->state = e->state;
    copy->runtimeStyle = e->runtimeStyle;
    copy->editValue = e->editValue;
    if (e->document) {
      // Not bound to the window: the copy answers no window.
      std::shared_ptr<Document>& document = documents[e->document.get()];
      // The first node met of a document makes its copy and later ones share it, so comparing the
      // document pointers of two copies still tells frame boundaries.
      if (!document)
        document = std::make_shared<Document>(Document{nullptr, e->document->url, e->document->sheets});
      copy->document = document;
    }
    return copy;
  };
  // Without recursion: deep pages must not exhaust the stack.
  root_ = copyOf(w.root);
  AddRef(root_);
  std::vector<std::pair<const Element*, Element*>> stack{{w.root, root_}};
  while (!stack.empty()) {
    const auto [from, to] = stack.back();
    stack.pop_back();
    for (const Element* child : from->children) {
      Element* copy = copyOf(child);
      // Appending keeps the children's order, though the stack takes subtrees last first.
      InsertChild(to, copy, to->children.size());
      stack.emplace_back(child, copy);
    }
  }
  roots_.push_back(root_);
  // By index, as the callback appends to roots_ during the loop.
  for (size_t i = 0; i < roots_.size(); ++i)
    ForEachDescendant(roots_[i], [this](const Element* e) {
      if (e->tag == "frame" && !e->children.empty()) roots_.push_back(e->children.front());
      return true;
    });
}

MirrorSnapshot::~MirrorSnapshot() {
  if (root_) Release(root_);
}

const Element* MirrorSnapshot::Find(std::uint64_t handle) const {
  if (!root_) return nullptr;
  std::vector<const Element*> stack{root_};
  while (!stack.empty()) {
    const Element* e = stack.back();
    stack.pop_back();
    if (e->handle == handle) return e;
    stack.insert(stack.end(), e->children.begin(), e->children.end());
  }
  return nullptr;
}

}  // namespace html
