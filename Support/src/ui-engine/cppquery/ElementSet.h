// cppQuery::element_set: an ordered set of engine elements that views select
// by CSS selector and then read or change all at once.
//
// The set holds one engine reference on every element it contains (a set may
// hold the same element twice). Operations that change elements act on each
// in order and return the set for chaining; operations that read take the
// first element and throw std::out_of_range ("invalid vector subscript") on
// an empty set. Runs on the GUI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <winsim/types.h>

namespace html {
struct Element;
}

namespace cppQuery {

using HELEMENT = html::Element*;

class element_set {
 public:
  element_set() = default;
  // A set of one element (a null handle gives a set holding a null entry).
  explicit element_set(HELEMENT he);
  element_set(const element_set& other);
  element_set(element_set&& other) noexcept;
  element_set& operator=(element_set other) noexcept;
  ~element_set();

  // Adds an element, taking a reference on it.
  void push_back(HELEMENT he);
  size_t size() const { return elements_.size(); }
  bool empty() const { return elements_.empty(); }
  HELEMENT operator[](size_t index) const { return elements_.at(index); }

  // The matches below each element of the set, in order; a frame element is
  // searched from the root of its loaded document. Elements whose window is
  // gone are skipped.
  element_set find(const char* selector) const;

  element_set& visible();
  element_set& collapse();
  element_set& set_state(UINT set, UINT clear);
  // Sets the bits when `flag` is true, else clears them.
  element_set& toggle_state(UINT bits, bool flag);
  bool has_state(UINT bits) const;
  element_set& set_attr(const char* name, const std::wstring& value);
  std::wstring get_attr(const char* name) const;
  element_set& remove_attr(const char* name);
  element_set& update(bool render);
  std::wstring text() const;
  // Replaces each element's content by the markup.
  element_set& html(const std::wstring& markup);
  // Inserts the markup after each element's last child.
  element_set& append(const std::wstring& markup);
  element_set& detach();
  element_set& each(const std::function<void(HELEMENT)>& f);

 private:
  HELEMENT First() const;

  std::vector<HELEMENT> elements_;
};

}  // namespace cppQuery
