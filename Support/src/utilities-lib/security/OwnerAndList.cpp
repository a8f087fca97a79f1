/*
 * Copies a file's owner and access list into buffers of its own, so that they outlast the
 * descriptor and the handle they came from and can be put on another file. Of does the reading and
 * filtering; ApplyTo passes the buffers back with the flag that matches the protection the source
 * had.
 */
#include "security/OwnerAndList.h"

#include <cstring>
#include <memory>

#include <winsim/errors.h>
#include <winsim/memory.h>
#include <winsim/security.h>

std::optional<OwnerAndList> OwnerAndList::Of(HANDLE file) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (const DWORD error =
          GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                          &owner, nullptr, &dacl, nullptr, &descriptor);
      error != ERROR_SUCCESS) {
    SetLastError(error);
    return std::nullopt;
  }
  const std::unique_ptr<void, HLOCAL (*)(HLOCAL)> release(descriptor, &LocalFree);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!owner || !dacl || !GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    SetLastError(ERROR_INVALID_ACL);
    return std::nullopt;
  }
  OwnerAndList kept;
  const auto* ownerBytes = static_cast<const BYTE*>(owner);
  kept.owner_.assign(ownerBytes, ownerBytes + GetLengthSid(owner));
  kept.protected_ = control & SE_DACL_PROTECTED;
  // A protected list is the file's whole list; an inheriting one is given
  // only its own entries, the inherited ones come again from the new file's folder.
  std::vector<const ACE_HEADER*> entries;
  // Counts the ACL header and then the kept entries, since the new list is sized before anything
  // is copied. A list with inherited entries alone ends as a bare 8-byte header, 2 DWORDs, and is
  // still a valid empty list.
  DWORD size = sizeof(ACL);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    LPVOID entry = nullptr;
    if (!GetAce(dacl, i, &entry)) {
      SetLastError(ERROR_INVALID_ACL);
      return std::nullopt;
    }
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (!kept.protected_ && (header->AceFlags & INHERITED_ACE)) continue;
    entries.push_back(header);
    size += header->AceSize;
  }
  kept.list_.resize((size + sizeof(DWORD) - 1) / sizeof(DWORD));
  auto* list = reinterpret_cast<PACL>(kept.list_.data());
  InitializeAcl(list, size, ACL_REVISION);
  auto* next = reinterpret_cast<BYTE*>(list) + sizeof(ACL);
  // Entries are copied whole and in their old order, flags included; the order matters because
  // Windows evaluates a list from its first entry on.
  for (const ACE_HEADER* header : entries) {
    std::memcpy(next, header, header->AceSize);
    next += header->AceSize;
  }
  // InitializeAcl set the count to zero and copying bytes does not raise it, so without this line
  // the list would read as empty.
  list->AceCount = static_cast<WORD>(entries.size());
  return kept;
}

DWORD OwnerAndList::ApplyTo(HANDLE file) const {
  // SetSecurityInfo only reads the owner and the list it is given.
  return SetSecurityInfo(
      file, SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
          (protected_ ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION),
      const_cast<BYTE*>(owner_.data()), nullptr, reinterpret_cast<PACL>(const_cast<DWORD*>(list_.data())),
      nullptr);
}
