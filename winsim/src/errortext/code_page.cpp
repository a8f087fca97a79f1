// MultiByteToWideChar / WideCharToMultiByte for UTF-8 (CP_UTF8, and CP_ACP and
// CP_OEMCP, which are UTF-8 on this system).
#include <winsim/errortext.h>
#include <winsim/text.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsKnownCodePage(UINT codePage) {
  return codePage == CP_UTF8 || codePage == CP_ACP || codePage == CP_OEMCP;
}

bool IsContinuation(unsigned char c, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return c >= low && c <= high;
}

// Decodes UTF-8; each invalid sequence (its maximal valid prefix) becomes U+FFFD.
std::u32string DecodeUtf8(const unsigned char* s, size_t n, bool& invalid) {
  std::u32string out;
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    char32_t cp = 0;
    if (c < 0x80) {
      out += c;
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3, cp = c & 0x0F;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4, cp = c & 0x07;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    }
    size_t used = 1;
    bool ok = length != 0;
    for (; ok && used < length; ++used) {
      if (i + used >= n || !IsContinuation(s[i + used], used == 1 ? low : 0x80, used == 1 ? high : 0xBF)) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (s[i + used] & 0x3F);
    }
    if (ok) {
      out += cp;
    } else {
      invalid = true;
      out += kReplacement;
    }
    i += used;
  }
  return out;
}

// Reads wide text, joining UTF-16 surrogate pairs; lone surrogates and values
// beyond U+10FFFF become U+FFFD.
std::u32string DecodeWide(const wchar_t* s, size_t n, bool& invalid) {
  std::u32string out;
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<char32_t>(s[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
      const auto next = static_cast<char32_t>(s[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out += 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
        ++i;
        continue;
      }
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      invalid = true;
      out += kReplacement;
    } else {
      out += c;
    }
  }
  return out;
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteSize, LPWSTR wide,
                        int wideSize) {
  if (!multiByte || multiByteSize == 0 || multiByteSize < -1 || wideSize < 0 || (!wide && wideSize != 0) ||
      static_cast<const void*>(multiByte) == static_cast<const void*>(wide) || !IsKnownCodePage(codePage))
    return Fail(ERROR_INVALID_PARAMETER);
  const DWORD allowed = codePage == CP_UTF8
                            ? MB_ERR_INVALID_CHARS
                            : MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
  if ((flags & ~allowed) || ((flags & MB_PRECOMPOSED) && (flags & MB_COMPOSITE)))
    return Fail(ERROR_INVALID_FLAGS);

  const size_t length = multiByteSize == -1 ? std::strlen(multiByte) + 1 : static_cast<size_t>(multiByteSize);
  bool invalid = false;
  const std::u32string text = DecodeUtf8(reinterpret_cast<const unsigned char*>(multiByte), length, invalid);
  if (invalid && (flags & MB_ERR_INVALID_CHARS)) return Fail(ERROR_NO_UNICODE_TRANSLATION);

  // One wide character per code point: sizes count what is written.
  if (wideSize == 0) return static_cast<int>(text.size());
  if (text.size() > static_cast<size_t>(wideSize)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  for (size_t i = 0; i < text.size(); ++i) wide[i] = static_cast<wchar_t>(text[i]);
  return static_cast<int>(text.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideSize, LPSTR multiByte,
                        int multiByteSize, LPCSTR defaultChar, PBOOL usedDefaultChar) {
  if (!wide || wideSize == 0 || wideSize < -1 || multiByteSize < 0 || (!multiByte && multiByteSize != 0) ||
      static_cast<const void*>(multiByte) == static_cast<const void*>(wide) || !IsKnownCodePage(codePage))
    return Fail(ERROR_INVALID_PARAMETER);
  if (codePage == CP_UTF8) {
    if (flags & ~WC_ERR_INVALID_CHARS) return Fail(ERROR_INVALID_FLAGS);
    if (defaultChar || usedDefaultChar) return Fail(ERROR_INVALID_PARAMETER);
  } else if (flags &
             ~(WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS)) {
    return Fail(ERROR_INVALID_FLAGS);
  }

  const size_t length = wideSize == -1 ? std::wcslen(wide) + 1 : static_cast<size_t>(wideSize);
  bool invalid = false;
  const std::u32string text = DecodeWide(wide, length, invalid);
  if (invalid && (flags & WC_ERR_INVALID_CHARS)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  const std::string bytes = winsim::ToUtf8(std::wstring(text.begin(), text.end()));
  if (usedDefaultChar) *usedDefaultChar = FALSE;  // UTF-8 represents every character
  if (multiByteSize == 0) return static_cast<int>(bytes.size());
  if (bytes.size() > static_cast<size_t>(multiByteSize)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(multiByte, bytes.data(), bytes.size());
  return static_cast<int>(bytes.size());
}
