// Access control lists in the Windows layout: a header followed by the entries.
#include <winsim/errors.h>
#include <winsim/fail_with.h>
#include <winsim/security.h>

#include <cstring>

namespace {

using winsim::FailWith;

// The part of an entry before its SID: 4 bytes of header and 4 of mask. The SID overlays the
// SidStart member, so sizeof(ACCESS_ALLOWED_ACE) would count its first bytes twice.
constexpr DWORD kAceBaseSize = sizeof(ACE_HEADER) + sizeof(ACCESS_MASK);

// The end of the used part of the list, or null when the entries overrun it.
BYTE* UsedEnd(PACL acl) {
  BYTE* p = reinterpret_cast<BYTE*>(acl) + sizeof(ACL);
  BYTE* const end = reinterpret_cast<BYTE*>(acl) + acl->AclSize;
  for (WORD i = 0; i < acl->AceCount; ++i) {
    // The header has to fit before AceSize can be read from it.
    if (p + sizeof(ACE_HEADER) > end) return nullptr;
    const WORD size = reinterpret_cast<ACE_HEADER*>(p)->AceSize;
    if (size < sizeof(ACE_HEADER) || p + size > end) return nullptr;
    p += size;
  }
  return p;
}

BOOL AddAce(PACL acl, DWORD revision, BYTE type, DWORD flags, DWORD mask, PSID sid) {
  if (!acl || !IsValidAcl(acl)) return FailWith(ERROR_INVALID_ACL);
  if (!IsValidSid(sid)) return FailWith(ERROR_INVALID_SID);
  if (revision != ACL_REVISION && revision != ACL_REVISION_DS) return FailWith(ERROR_REVISION_MISMATCH);
  // Checked on the full DWORD, before the flags are narrowed to a BYTE below.
  if (flags & ~static_cast<DWORD>(VALID_INHERIT_FLAGS)) return FailWith(ERROR_INVALID_FLAGS);
  // Not null here, since IsValidAcl has already walked the same entries.
  BYTE* end = UsedEnd(acl);
  const DWORD aceSize = kAceBaseSize + GetLengthSid(sid);
  // A SID with one sub-authority takes 12 bytes and its entry 8 + 12 = 20, so an empty list needs
  // an AclSize of at least 8 + 20 = 28 to take it.
  if (end + aceSize > reinterpret_cast<BYTE*>(acl) + acl->AclSize)
    return FailWith(ERROR_ALLOTTED_SPACE_EXCEEDED);
  auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(end);
  ace->Header.AceType = type;
  ace->Header.AceFlags = static_cast<BYTE>(flags);
  ace->Header.AceSize = static_cast<WORD>(aceSize);
  ace->Mask = mask;
  std::memcpy(&ace->SidStart, sid, GetLengthSid(sid));
  // UsedEnd and GetAce go by AceCount, so the entry joins the list only here, once it is whole.
  ++acl->AceCount;
  return TRUE;
}

}  // namespace

BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision) {
  if (!acl || length < sizeof(ACL) || length > 0xFFFF) return FailWith(ERROR_INSUFFICIENT_BUFFER);
  if (revision != ACL_REVISION && revision != ACL_REVISION_DS) return FailWith(ERROR_INVALID_PARAMETER);
  // Only the header is cleared; with AceCount at 0 the bytes behind it count as unused, whatever
  // they hold.
  std::memset(acl, 0, sizeof(ACL));
  acl->AclRevision = static_cast<BYTE>(revision);
  // Rounded down to a multiple of 4: a length of 30 gives an AclSize of 28.
  acl->AclSize = static_cast<WORD>(length & ~3u);
  return TRUE;
}

BOOL IsValidAcl(PACL acl) {
  if (!acl || (acl->AclRevision != ACL_REVISION && acl->AclRevision != ACL_REVISION_DS) ||
      acl->AclSize < sizeof(ACL))
    return FALSE;
  return UsedEnd(acl) != nullptr;
}

BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid) {
  return AddAce(acl, revision, ACCESS_ALLOWED_ACE_TYPE, 0, mask, sid);
}

BOOL AddAccessAllowedAceEx(PACL acl, DWORD revision, DWORD flags, DWORD mask, PSID sid) {
  return AddAce(acl, revision, ACCESS_ALLOWED_ACE_TYPE, flags, mask, sid);
}

BOOL AddAccessDeniedAce(PACL acl, DWORD revision, DWORD mask, PSID sid) {
  return AddAce(acl, revision, ACCESS_DENIED_ACE_TYPE, 0, mask, sid);
}

BOOL GetAce(PACL acl, DWORD index, LPVOID* ace) {
  if (!acl || !ace || !IsValidAcl(acl) || index >= acl->AceCount) return FailWith(ERROR_INVALID_PARAMETER);
  BYTE* p = reinterpret_cast<BYTE*>(acl) + sizeof(ACL);
  // The sizes need no check here because IsValidAcl has found that each entry stays inside the
  // list. The result points into the list itself, so writing through it changes the entry.
  for (DWORD i = 0; i < index; ++i) p += reinterpret_cast<ACE_HEADER*>(p)->AceSize;
  *ace = p;
  return TRUE;
}
