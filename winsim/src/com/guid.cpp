// Random GUIDs and the braced GUID text.
#include <sys/random.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include <winsim/com.h>

namespace {

// Makes random GUIDs and converts GUIDs to and from the 38-character braced form. UuidCreate fills
// a GUID from the kernel's random source, and CoCreateGuid turns its status into an HRESULT.
// Formatting goes through StringFromGUID2 and parsing through ParseBraced, which accepts one exact
// layout and writes its output only on success.
constexpr int kGuidChars = 38;

bool RandomBytes(void* buffer, size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    // getrandom may return fewer bytes than asked: if 10 of 16 arrive, the next round asks for 6
    // at offset 10. A signal before any byte arrives (EINTR) just repeats the call.
    const ssize_t got = getrandom(bytes, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Reads `digits` hexadecimal digits at text[pos].
bool ReadHex(const wchar_t* text, int pos, int digits, unsigned long long& value) {
  value = 0;
  for (int i = 0; i < digits; ++i) {
    const int v = HexValue(text[pos + i]);
    if (v < 0) return false;
    // Each digit shifts the earlier ones up four bits: "1F" gives 1, then 0x1F. Callers ask for at
    // most 8 digits, so the value cannot overflow.
    value = (value << 4) | static_cast<unsigned>(v);
  }
  return true;
}

bool ParseBraced(LPCOLESTR text, GUID& guid) {
  // The length is tested first, so the fixed positions here and in the reads below stay inside the
  // text.
  if (std::wcslen(text) != kGuidChars || text[0] != L'{' || text[37] != L'}' || text[9] != L'-' ||
      text[14] != L'-' || text[19] != L'-' || text[24] != L'-')
    return false;
  unsigned long long v = 0;
  GUID result{};
  if (!ReadHex(text, 1, 8, v)) return false;
  result.Data1 = static_cast<std::uint32_t>(v);
  if (!ReadHex(text, 10, 4, v)) return false;
  result.Data2 = static_cast<std::uint16_t>(v);
  if (!ReadHex(text, 15, 4, v)) return false;
  result.Data3 = static_cast<std::uint16_t>(v);
  // Offsets of the two-digit bytes; the step from 22 to 25 skips the hyphen at 24.
  static constexpr int kBytePositions[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text, kBytePositions[i], 2, v)) return false;
    result.Data4[i] = static_cast<std::uint8_t>(v);
  }
  guid = result;
  return true;
}

// On success the caller owns the text and frees it with CoTaskMemFree.
HRESULT AllocatedText(REFGUID guid, LPOLESTR* text) {
  if (!text) return E_INVALIDARG;
  *text = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidChars + 1) * sizeof(OLECHAR)));
  if (!*text) return E_OUTOFMEMORY;
  StringFromGUID2(guid, *text, kGuidChars + 1);
  return S_OK;
}

}  // namespace

RPC_STATUS UuidCreate(UUID* uuid) {
  if (!uuid) return static_cast<RPC_STATUS>(ERROR_INVALID_PARAMETER);
  GUID guid;
  if (!RandomBytes(&guid, sizeof(guid))) return static_cast<RPC_STATUS>(ERROR_GEN_FAILURE);
  // The top four bits become version 4, the random kind: 0xABCD turns into 0x4BCD.
  guid.Data3 = static_cast<std::uint16_t>((guid.Data3 & 0x0FFF) | 0x4000);
  // The top two bits become binary 10, the standard variant: 0xFF turns into 0xBF.
  guid.Data4[0] = static_cast<std::uint8_t>((guid.Data4[0] & 0x3F) | 0x80);
  *uuid = guid;
  return RPC_S_OK;
}

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_INVALIDARG;
  const RPC_STATUS status = UuidCreate(guid);
  return status == RPC_S_OK ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int bufferChars) {
  if (!buffer || bufferChars < kGuidChars + 1) return 0;
  char text[kGuidChars + 1];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1,
                guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  // The bound is inclusive so that the terminating null is copied too; the returned 39 counts it.
  for (int i = 0; i <= kGuidChars; ++i) buffer[i] = static_cast<OLECHAR>(text[i]);
  return kGuidChars + 1;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
  return AllocatedText(clsid, text);
}

HRESULT StringFromIID(REFIID iid, LPOLESTR* text) {
  return AllocatedText(iid, text);
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (!clsid) return E_INVALIDARG;
  if (!text) {
    *clsid = CLSID_NULL;
    return S_OK;
  }
  // Bad text leaves *clsid as it was, while null text above counts as success and gives the null
  // CLSID.
  return ParseBraced(text, *clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR text, LPIID iid) {
  if (!iid) return E_INVALIDARG;
  if (!text) {
    *iid = IID_NULL;
    return S_OK;
  }
  return ParseBraced(text, *iid) ? S_OK : E_INVALIDARG;
}
