#include "cppquery/Host.h"

#include <winsim/html.h>

namespace cppQuery {

element_set host::select(const char* selector) const {
  HELEMENT root = nullptr;
  if (html::GetRootElement(hwnd_, &root) != html::DOM_OK || !root) return {};
  return element_set(root).find(selector);
}

}  // namespace cppQuery
