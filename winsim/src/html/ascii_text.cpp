/*
 * Folds case byte by byte with tolower, into a copy or pair by pair during a comparison.
 */
#include "ascii_text.h"

#include <cctype>

namespace html {

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  // A char from 0x80 up may be negative, which tolower does not accept.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool EqualAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace html
