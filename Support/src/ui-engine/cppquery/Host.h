// cppQuery::host: the base through which a window or frame view selects the
// elements of its window's document.
#pragma once

#include <winsim/types.h>

#include "cppquery/ElementSet.h"

namespace cppQuery {

class host {
 public:
  // Every element of the window's document that matches the selector, in
  // document order; empty when the window has no document yet.
  element_set select(const char* selector) const;

 protected:
  void set_hwnd(HWND hwnd) { hwnd_ = hwnd; }
  HWND get_hwnd() const { return hwnd_; }

 private:
  HWND hwnd_ = nullptr;
};

}  // namespace cppQuery
