#include <winsim/text.h>

#include <algorithm>
#include <cwctype>

namespace winsim {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || IsSurrogate(c)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Hands `put` the UTF-16 units of `wide`: a character past the basic plane as a surrogate pair, one past
// Unicode's range as the replacement character.
template <typename Put>
void EncodeUtf16(std::wstring_view wide, Put&& put) {
  for (wchar_t w : wide) {
    auto c = static_cast<char32_t>(w);
    if (c > 0x10FFFF) c = kReplacement;
    if (c >= 0x10000) {
      c -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (c >> 10)));
      put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      put(static_cast<char16_t>(c));
    }
  }
}

}  // namespace

std::string ToUtf8(std::wstring_view wide) {
  // The ASCII characters up to the first other one, most often all of them, cost a store each.
  std::string out(wide.size(), '\0');
  size_t i = 0;
  for (; i < wide.size() && static_cast<char32_t>(wide[i]) < 0x80; ++i) out[i] = static_cast<char>(wide[i]);
  out.resize(i);
  for (; i < wide.size(); ++i) AppendUtf8(out, static_cast<char32_t>(wide[i]));
  return out;
}

// The decoders write into a string of the longest length the input can give, then cut it to what they
// wrote: a character costs a store, not a growth check.
std::wstring FromUtf8(std::string_view utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  std::wstring out(n, L'\0');
  size_t written = 0;
  size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      out[written++] = static_cast<wchar_t>(b);
      ++i;
      continue;
    }
    int len = 0;
    char32_t c = 0;
    char32_t min = 0;
    if ((b & 0xE0) == 0xC0) {
      len = 2, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, c = b & 0x07, min = 0x10000;
    } else {
      out[written++] = static_cast<wchar_t>(kReplacement);
      ++i;
      continue;
    }
    int k = 1;
    for (; k < len && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k) c = (c << 6) | (p[i + k] & 0x3F);
    if (k < len || c < min || c > 0x10FFFF || IsSurrogate(c)) {
      out[written++] = static_cast<wchar_t>(kReplacement);
      i += k;
      continue;
    }
    out[written++] = static_cast<wchar_t>(c);
    i += len;
  }
  out.resize(written);
  return out;
}

std::u16string ToUtf16(std::wstring_view wide) {
  std::u16string out;
  out.reserve(wide.size());
  EncodeUtf16(wide, [&](char16_t unit) { out += unit; });
  return out;
}

std::wstring FromUtf16(std::u16string_view utf16) {
  std::wstring out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char16_t u = utf16[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      out += static_cast<wchar_t>(c);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out += static_cast<wchar_t>(kReplacement);
    } else {
      out += static_cast<wchar_t>(u);
    }
  }
  return out;
}

std::string ToUtf16Le(std::wstring_view wide) {
  // Sized for a surrogate pair per character, written in place and cut to what was written: registry
  // writes turn every string value into this form.
  std::string out(wide.size() * 4, '\0');
  size_t written = 0;
  EncodeUtf16(wide, [&](char16_t unit) {
    out[written++] = static_cast<char>(unit & 0xFF);
    out[written++] = static_cast<char>(unit >> 8);
  });
  out.resize(written);
  return out;
}

std::wstring FromUtf16Le(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t units = bytes.size() / 2;  // a last odd byte is no unit
  const auto unit = [p](size_t i) { return static_cast<char32_t>(p[2 * i] | (p[2 * i + 1] << 8)); };
  std::wstring out(units, L'\0');
  size_t written = 0;
  for (size_t i = 0; i < units; ++i) {
    const char32_t u = unit(i);
    if (!IsSurrogate(u)) {
      out[written++] = static_cast<wchar_t>(u);
    } else if (u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      out[written++] = static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else {
      out[written++] = static_cast<wchar_t>(kReplacement);
    }
  }
  out.resize(written);
  return out;
}

size_t Utf16LeChars(std::string_view bytes) {
  // Every unit is a character but the second of a pair: a high surrogate followed by a low one.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t units = bytes.size() / 2;
  size_t pairs = 0;
  for (size_t i = 0; i + 1 < units; ++i)
    if ((p[2 * i + 1] & 0xFC) == 0xD8 && (p[2 * i + 3] & 0xFC) == 0xDC) {
      ++pairs;
      ++i;
    }
  return units - pairs;
}

namespace {
wchar_t FoldCase(wchar_t c) {
  return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
}
}  // namespace

int CompareNoCase(std::wstring_view a, std::wstring_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    wchar_t x = FoldCase(a[i]);
    wchar_t y = FoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

std::wstring ToUpper(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out) c = FoldCase(c);
  return out;
}

std::wstring ToLower(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

}  // namespace winsim
