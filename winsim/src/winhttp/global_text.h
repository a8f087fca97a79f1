// Texts that WinHTTP hands to its callers: GlobalAlloc'd, freed with GlobalFree.
#pragma once

#include <cstring>
#include <string>

#include <winsim/errors.h>
#include <winsim/memory.h>

namespace winsim::winhttp {

// A GlobalAlloc'd copy of `text` with its terminator; null when out of memory.
inline LPWSTR GlobalText(const std::wstring& text) {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(GlobalAlloc(GMEM_FIXED, bytes));
  if (copy) std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

}  // namespace winsim::winhttp
