// Security identifiers.
#include <winsim/errors.h>
#include <winsim/memory.h>
#include <winsim/security.h>
#include <winsim/text.h>

#include <cstring>
#include <cwctype>
#include <string>

#include "sid_text.h"

namespace {

// The fixed part is 8 bytes: revision, count and a six-byte authority. Sub-authorities follow at
// four bytes apiece, so two of them give 16.
DWORD SidSize(BYTE subAuthorities) {
  return 8 + 4u * subAuthorities;
}

SID* AsSid(PSID sid) {
  return static_cast<SID*>(sid);
}

}  // namespace

namespace winsim::security {

// Reads the count and sub-authorities unchecked, so the caller must pass a valid SID;
// ConvertSidToStringSidW tests it first.
std::wstring SidToText(const SID* sid) {
  ULONGLONG authority = 0;
  // The authority is stored with its highest byte first, so {0,0,0,0,0,5} becomes 5.
  for (BYTE b : sid->IdentifierAuthority.Value) authority = (authority << 8) | b;
  std::wstring text = L"S-" + std::to_wstring(sid->Revision) + L"-";
  // An authority that does not fit 32 bits is written as twelve hex digits: 2^32 becomes
  // 0x000100000000. SidFromText accepts that form.
  if (authority >= (1ull << 32)) {
    wchar_t hex[24];
    std::swprintf(hex, 24, L"0x%012llX", authority);
    text += hex;
  } else {
    text += std::to_wstring(authority);
  }
  for (BYTE i = 0; i < sid->SubAuthorityCount; ++i) text += L"-" + std::to_wstring(sid->SubAuthority[i]);
  return text;
}

// Splits the text after "S-" at the dashes into numbers: revision, authority, then
// sub-authorities. "S-1-5-32-544" gives 1, 5, 32, 544 and thus 16 bytes.
std::optional<std::vector<BYTE>> SidFromText(std::wstring_view text) {
  if (text.size() < 4 || (text[0] != L'S' && text[0] != L's') || text[1] != L'-') return std::nullopt;
  std::vector<ULONGLONG> numbers;
  size_t pos = 2;
  // The test is <= so that a trailing dash yields one more, empty part and is refused. After the
  // last part pos is size + 1, which ends the loop.
  while (pos <= text.size()) {
    size_t end = text.find(L'-', pos);
    if (end == std::wstring_view::npos) end = text.size();
    const std::wstring part(text.substr(pos, end - pos));
    if (part.empty()) return std::nullopt;
    const bool hex = part.size() > 2 && part[0] == L'0' && (part[1] == L'x' || part[1] == L'X');
    for (size_t i = hex ? 2 : 0; i < part.size(); ++i)
      if (!(hex ? std::iswxdigit(part[i]) : std::iswdigit(part[i]))) return std::nullopt;
    // The largest 64-bit value has 20 decimal digits. A number of that length that still overflows
    // makes wcstoull return the maximum, which the range checks below refuse.
    if (part.size() > 20) return std::nullopt;
    numbers.push_back(std::wcstoull(part.c_str(), nullptr, hex ? 16 : 10));
    pos = end + 1;
  }
  // The size test must come first, or the subtraction would wrap around. No sub-authorities at all
  // is accepted: "S-1-5" gives 8 bytes.
  if (numbers.size() < 2 || numbers.size() - 2 > SID_MAX_SUB_AUTHORITIES || numbers[0] != SID_REVISION ||
      numbers[1] >= (1ull << 48))
    return std::nullopt;
  const auto count = static_cast<BYTE>(numbers.size() - 2);
  std::vector<BYTE> bytes(SidSize(count));
  SID* sid = reinterpret_cast<SID*>(bytes.data());
  sid->Revision = SID_REVISION;
  sid->SubAuthorityCount = count;
  for (int i = 0; i < 6; ++i)
    sid->IdentifierAuthority.Value[i] = static_cast<BYTE>(numbers[1] >> (8 * (5 - i)));
  for (BYTE i = 0; i < count; ++i) {
    if (numbers[2 + i] > 0xFFFFFFFFull) return std::nullopt;
    sid->SubAuthority[i] = static_cast<DWORD>(numbers[2 + i]);
  }
  return bytes;
}

}  // namespace winsim::security

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD s0, DWORD s1, DWORD s2,
                              DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7, PSID* sid) {
  if (!authority || !sid || count > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // LocalAlloc matches the LocalFree in FreeSid. The caller owns the result.
  SID* result = static_cast<SID*>(LocalAlloc(LPTR, SidSize(count)));
  if (!result) return FALSE;
  result->Revision = SID_REVISION;
  result->SubAuthorityCount = count;
  result->IdentifierAuthority = *authority;
  const DWORD values[] = {s0, s1, s2, s3, s4, s5, s6, s7};
  for (BYTE i = 0; i < count; ++i) result->SubAuthority[i] = values[i];
  *sid = result;
  return TRUE;
}

PVOID FreeSid(PSID sid) {
  LocalFree(sid);
  return nullptr;
}

// `size` is the buffer's capacity on entry and the SID's length on return, also when the buffer is
// missing or too small, so a caller can ask first and allocate then.
BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID, PSID sid, DWORD* size) {
  const wchar_t* text = nullptr;
  switch (type) {
    case WinNullSid:
      text = L"S-1-0-0";
      break;
    case WinWorldSid:
      text = L"S-1-1-0";
      break;
    case WinAuthenticatedUserSid:
      text = L"S-1-5-11";
      break;
    case WinLocalSystemSid:
      text = L"S-1-5-18";
      break;
    case WinBuiltinAdministratorsSid:
      text = L"S-1-5-32-544";
      break;
    case WinBuiltinUsersSid:
      text = L"S-1-5-32-545";
      break;
  }
  if (!text || !size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The result is used unchecked because the texts above are literals that SidFromText accepts.
  const auto bytes = winsim::security::SidFromText(text);
  if (!sid || *size < bytes->size()) {
    *size = static_cast<DWORD>(bytes->size());
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(sid, bytes->data(), bytes->size());
  *size = static_cast<DWORD>(bytes->size());
  return TRUE;
}

BOOL IsValidSid(PSID sid) {
  return sid && AsSid(sid)->Revision == SID_REVISION &&
         AsSid(sid)->SubAuthorityCount <= SID_MAX_SUB_AUTHORITIES;
}

DWORD GetLengthSid(PSID sid) {
  return IsValidSid(sid) ? SidSize(AsSid(sid)->SubAuthorityCount) : 0;
}

BOOL EqualSid(PSID sid1, PSID sid2) {
  if (!IsValidSid(sid1) || !IsValidSid(sid2)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  // Clearing the error lets a caller tell two valid but different SIDs from an invalid one, as
  // both return FALSE.
  SetLastError(ERROR_SUCCESS);
  // Lengths are compared first so that memcmp does not read past the shorter SID.
  return GetLengthSid(sid1) == GetLengthSid(sid2) && std::memcmp(sid1, sid2, GetLengthSid(sid1)) == 0;
}

BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text) {
  if (!text) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsValidSid(sid)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  const std::wstring value = winsim::security::SidToText(AsSid(sid));
  // One extra character holds the terminator. The caller frees the text with LocalFree.
  auto* out = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, (value.size() + 1) * sizeof(wchar_t)));
  if (!out) return FALSE;
  std::memcpy(out, value.c_str(), (value.size() + 1) * sizeof(wchar_t));
  *text = out;
  return TRUE;
}

BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid) {
  if (!text || !sid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto bytes = winsim::security::SidFromText(text);
  if (!bytes) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  void* out = LocalAlloc(LMEM_FIXED, bytes->size());
  if (!out) return FALSE;
  std::memcpy(out, bytes->data(), bytes->size());
  *sid = out;
  return TRUE;
}
