// BSTR: a block that holds a 32-bit byte count, then the text and a null
// character; the BSTR points at the text.
#include <cstdlib>
#include <cstring>
#include <limits>

#include <winsim/com.h>

namespace {

DWORD* Header(BSTR bstr) {
  return reinterpret_cast<DWORD*>(bstr) - 1;
}

// Callers see only the text pointer; the count sits in the DWORD before it. With two-byte
// characters "abc" stores 6 and takes 4 + 8 bytes. Null text gives `length` zero characters, and
// the size limit keeps the byte count within 32 bits.
BSTR Allocate(const OLECHAR* text, UINT length) {
  constexpr UINT kMaxChars = (std::numeric_limits<DWORD>::max() - sizeof(DWORD)) / sizeof(OLECHAR) - 1;
  if (length > kMaxChars) return nullptr;
  void* block = std::malloc(sizeof(DWORD) + (static_cast<size_t>(length) + 1) * sizeof(OLECHAR));
  if (!block) return nullptr;
  *static_cast<DWORD*>(block) = static_cast<DWORD>(length * sizeof(OLECHAR));
  BSTR bstr = reinterpret_cast<BSTR>(static_cast<DWORD*>(block) + 1);
  if (text)
    std::memcpy(bstr, text, length * sizeof(OLECHAR));
  else
    std::memset(bstr, 0, length * sizeof(OLECHAR));
  bstr[length] = L'\0';
  return bstr;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return Allocate(text, static_cast<UINT>(std::wcslen(text)));
}

// The explicit length lets embedded nulls survive, whereas SysAllocString stops at the first one.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  return Allocate(text, length);
}

INT SysReAllocString(BSTR* bstr, const OLECHAR* text) {
  if (!bstr) return FALSE;
  // Copying before freeing lets `text` point into the old string and leaves that string intact
  // when allocation fails. Null text stores null and succeeds.
  BSTR copy = SysAllocString(text);
  if (text && !copy) return FALSE;
  SysFreeString(*bstr);
  *bstr = copy;
  return TRUE;
}

void SysFreeString(BSTR bstr) {
  if (bstr) std::free(Header(bstr));
}

UINT SysStringLen(BSTR bstr) {
  return bstr ? *Header(bstr) / sizeof(OLECHAR) : 0;
}

UINT SysStringByteLen(BSTR bstr) {
  return bstr ? *Header(bstr) : 0;
}
