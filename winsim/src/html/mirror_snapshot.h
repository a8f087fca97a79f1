// A copy of a window's documents for the mirror: taken on the window's thread
// in time in proportion to its nodes, and written out as pages on another
// thread, so that a browser watching the window never holds its thread for
// the cascade and the writing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "element.h"
#include "stylesheet.h"
#include "window_state.h"

namespace html {

class MirrorSnapshot {
 public:
  // On the window's thread: copies the window's document and its frames'
  // documents (every node with its handle, attributes, state and value; each
  // document with its address and sheets) and its media variables.
  explicit MirrorSnapshot(const WindowState& w);
  ~MirrorSnapshot();
  MirrorSnapshot(const MirrorSnapshot&) = delete;
  MirrorSnapshot& operator=(const MirrorSnapshot&) = delete;

  // The copy of the window's root; null when the window showed no document.
  const Element* root() const { return root_; }
  const MediaVars& mediaVars() const { return mediaVars_; }
  // The roots of the copied documents: the window's own first, then its frames'.
  const std::vector<const Element*>& documentRoots() const { return roots_; }
  // The copied node with this handle, or null.
  const Element* Find(std::uint64_t handle) const;

 private:
  Element* root_ = nullptr;  // referenced
  MediaVars mediaVars_;
  std::vector<const Element*> roots_;
};

}  // namespace html
