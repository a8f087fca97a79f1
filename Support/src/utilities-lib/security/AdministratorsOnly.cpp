/*
 * Puts an administrators' owner and access list on an open file or folder, and judges whether a
 * file already has one that strict. ApplyAdministratorsList builds the list in memory and hands it
 * to a callback, through which RestrictToAdministrators sets it on the handle. Both
 * OnlyAdministratorsCanChange overloads fetch the owner and list and leave the verdict to
 * OnlyAdministratorsMayChange, so a path and a handle are held to one rule. A list set here passes
 * that rule.
 */
#include "security/AdministratorsOnly.h"

#include <cstddef>
#include <memory>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/memory.h>
#include <winsim/security.h>

namespace {

constexpr ACCESS_MASK kChangeRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
constexpr ACCESS_MASK kFullControl = 0x001F01FF;
constexpr ACCESS_MASK kReadRights = 0x00120089;

// The SID lives in the object's own bytes, so the pointer from get() is valid only as long as the
// object is; the callers keep it in a local while they use it.
struct WellKnownSid {
  explicit WellKnownSid(WELL_KNOWN_SID_TYPE type) {
    DWORD size = sizeof bytes;
    CreateWellKnownSid(type, nullptr, bytes, &size);
  }
  PSID get() { return bytes; }
  BYTE bytes[SECURITY_MAX_SID_SIZE] = {};
};

// A path whose attributes cannot be read counts as a link, so a missing file is refused as well.
bool IsLink(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsAdministratorsOrSystem(PSID sid) {
  WellKnownSid system(WinLocalSystemSid), administrators(WinBuiltinAdministratorsSid);
  return sid && (EqualSid(sid, system.get()) || EqualSid(sid, administrators.get()));
}

// Whether a security descriptor read with its owner and list lets only SYSTEM and the administrators
// change the object: one of them owns it, and its own protected list gives no one else a right to change it.
bool OnlyAdministratorsMayChange(PSECURITY_DESCRIPTOR descriptor, PSID owner, PACL dacl) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!IsAdministratorsOrSystem(owner) || !dacl ||
      !GetSecurityDescriptorControl(descriptor, &control, &revision) || !(control & SE_DACL_PROTECTED))
    return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    LPVOID entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return false;
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    // The mask is tested before the SID: the users' entry with 0x00120089 shares no bit with
    // kChangeRights and is passed over, so read access for others does not spoil the result.
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || !(ace->Mask & kChangeRights)) continue;
    if (!IsAdministratorsOrSystem(&ace->SidStart)) return false;
  }
  return true;
}

// The administrators' owner SID and protected list, applied by `apply`.
template <class Apply>
DWORD ApplyAdministratorsList(Apply apply) {
  WellKnownSid system(WinLocalSystemSid), administrators(WinBuiltinAdministratorsSid),
      users(WinBuiltinUsersSid);
  // An entry is its header and mask, 8 bytes, plus the SID, whose first DWORD ACCESS_ALLOWED_ACE
  // already counts as SidStart. With SIDs of 12, 16 and 16 bytes that gives 8 + 20 + 24 + 24 = 76
  // bytes, or 19 DWORDs. The buffer is made of DWORDs because an ACL must be aligned to them.
  DWORD size = sizeof(ACL);
  for (PSID sid : {system.get(), administrators.get(), users.get()})
    size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
  std::vector<DWORD> buffer((size + sizeof(DWORD) - 1) / sizeof(DWORD));
  auto* acl = reinterpret_cast<PACL>(buffer.data());
  InitializeAcl(acl, size, ACL_REVISION);
  AddAccessAllowedAce(acl, ACL_REVISION, kFullControl, system.get());
  AddAccessAllowedAce(acl, ACL_REVISION, kFullControl, administrators.get());
  AddAccessAllowedAce(acl, ACL_REVISION, kReadRights, users.get());
  return apply(OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
               administrators.get(), acl);
}

}  // namespace

bool RestrictToAdministrators(HANDLE file) {
  const DWORD error = ApplyAdministratorsList([file](SECURITY_INFORMATION info, PSID owner, PACL acl) {
    return SetSecurityInfo(file, SE_FILE_OBJECT, info, owner, nullptr, acl, nullptr);
  });
  // SetSecurityInfo returns its error instead of leaving it as the last error, so it is stored
  // here for the caller.
  SetLastError(error);
  return error == ERROR_SUCCESS;
}

bool OnlyAdministratorsCanChange(const std::wstring& path) {
  if (IsLink(path)) return false;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  // The owner and the list point into the descriptor, so it has to stay allocated until the
  // verdict is reached.
  const std::unique_ptr<void, HLOCAL (*)(HLOCAL)> release(descriptor, &LocalFree);
  return OnlyAdministratorsMayChange(descriptor, owner, dacl);
}

bool OnlyAdministratorsCanChange(HANDLE file) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                      nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  const std::unique_ptr<void, HLOCAL (*)(HLOCAL)> release(descriptor, &LocalFree);
  return OnlyAdministratorsMayChange(descriptor, owner, dacl);
}

bool OwnedByAdministratorsOrSystem(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return false;
  const std::unique_ptr<void, HLOCAL (*)(HLOCAL)> release(descriptor, &LocalFree);
  return IsAdministratorsOrSystem(owner);
}
