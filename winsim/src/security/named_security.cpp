// SetNamedSecurityInfoW / GetNamedSecurityInfoW and their handle forms for files and folders.
#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/machine.h>
#include <winsim/memory.h>
#include <winsim/security.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "file_security.h"
#include "sid_text.h"

namespace {

namespace fs = std::filesystem;
using winsim::security::Entry;
using winsim::security::FileSecurity;

constexpr ACCESS_MASK kReadData = 0x0001;   // also: list a folder
constexpr ACCESS_MASK kWriteData = 0x0006;  // write or append data; add files or folders
constexpr ACCESS_MASK kExecute = 0x0020;    // also: traverse a folder

// The host path of an existing object with links followed, or the Windows error.
DWORD Resolve(LPCWSTR name, fs::path& host) {
  if (!name || !*name) return ERROR_INVALID_PARAMETER;
  try {
    host = winsim::Machine::Current().HostPath(name);
  } catch (const winsim::MachineError&) {
    return ERROR_PATH_NOT_FOUND;
  }
  std::error_code ec;
  // A missing object is told apart from a missing folder: if only the last part of the name does
  // not exist the result is ERROR_FILE_NOT_FOUND, and if its folder is missing too it is
  // ERROR_PATH_NOT_FOUND.
  if (!fs::exists(host, ec))
    return fs::is_directory(host.parent_path(), ec) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  // An object reached through different links ends up with the same host path, and so with the
  // same security record.
  host = fs::canonical(host, ec);
  return ec ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

// The SIDs an ordinary user answers to: Everyone, Authenticated Users, Users and the user's own.
// Administrators are not listed, since UserHolds returns for them before it looks at any entry.
bool IsUserTrustee(const std::wstring& sid) {
  return sid == L"S-1-1-0" || sid == L"S-1-5-11" || sid == L"S-1-5-32-545" ||
         sid == winsim::Machine::Current().UserSid();
}

// Adds the specific file rights behind each generic bit, so that callers can test single bits such
// as kExecute: GENERIC_EXECUTE adds 0x1200A0, which contains 0x20. The generic bits themselves
// stay set.
ACCESS_MASK Expand(ACCESS_MASK mask) {
  if (mask & GENERIC_ALL) mask |= 0x1F01FF;
  if (mask & GENERIC_READ) mask |= 0x120089;
  if (mask & GENERIC_WRITE) mask |= 0x120116;
  if (mask & GENERIC_EXECUTE) mask |= 0x1200A0;
  return mask;
}

// Whether the machine's user holds `right` on the object. Administrators hold
// every right; an owner may always read and change the DACL.
bool UserHolds(const FileSecurity& security, ACCESS_MASK right) {
  const winsim::Machine& machine = winsim::Machine::Current();
  if (machine.IsAdmin()) return true;
  // The owner's privilege covers reading and changing the DACL only; once WRITE_OWNER is part of
  // the request, the entries decide for the owner too.
  if ((right & ~(READ_CONTROL | WRITE_DAC)) == 0 && security.owner == machine.UserSid()) return true;
  bool allowed = false;
  for (const Entry& e : security.entries) {
    // Inherit-only entries are meant for children of the object and have no effect on the object
    // itself.
    if ((e.flags & INHERIT_ONLY_ACE) || !IsUserTrustee(e.sid) || !(Expand(e.mask) & right)) continue;
    // A matching deny entry decides at once, even when an allow entry came before it, so the
    // result does not depend on the order of the list.
    if (e.type == ACCESS_DENIED_ACE_TYPE) return false;
    allowed = true;
  }
  return allowed;
}

// Copies the list into Entry values with the SIDs as text, so the result does not point into the
// caller's memory. A null or broken list, or an entry that is neither allow nor deny, gives false
// and may leave entries partly filled. An empty list is valid and adds nothing.
bool EntriesOf(PACL acl, std::vector<Entry>& entries) {
  if (!IsValidAcl(acl)) return false;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    LPVOID raw = nullptr;
    // The result needs no check: the list is valid and i is below AceCount.
    GetAce(acl, i, &raw);
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE && ace->Header.AceType != ACCESS_DENIED_ACE_TYPE)
      return false;
    auto* sid = reinterpret_cast<SID*>(&ace->SidStart);
    if (!IsValidSid(sid)) return false;
    entries.push_back(
        {ace->Header.AceType, ace->Header.AceFlags, ace->Mask, winsim::security::SidToText(sid)});
  }
  return true;
}

// Group and other bits of the host file follow what Everyone and Users may do.
void ApplyModeBits(const fs::path& host, const std::vector<Entry>& entries) {
  // Allowed and denied rights are gathered apart, so a denial wins wherever it stands. If Users
  // are allowed 0x1200A9 and Everyone is denied 0x20, 0x120089 is left: group and others may read,
  // but not write or execute.
  ACCESS_MASK allowed = 0, denied = 0;
  for (const Entry& e : entries) {
    if ((e.flags & INHERIT_ONLY_ACE) ||
        (e.sid != L"S-1-1-0" && e.sid != L"S-1-5-11" && e.sid != L"S-1-5-32-545"))
      continue;
    (e.type == ACCESS_DENIED_ACE_TYPE ? denied : allowed) |= Expand(e.mask);
  }
  const ACCESS_MASK rights = allowed & ~denied;
  fs::perms perms = fs::perms::none;
  if (rights & kReadData) perms |= fs::perms::group_read | fs::perms::others_read;
  // kWriteData holds two bits, and either one is enough to set the write permission.
  if (rights & kWriteData) perms |= fs::perms::group_write | fs::perms::others_write;
  if (rights & kExecute) perms |= fs::perms::group_exec | fs::perms::others_exec;
  std::error_code ec;
  // The owner's bits stay as they are on the host. All other mode bits are replaced, so a set-id
  // or sticky bit is dropped as well.
  const fs::perms owner = fs::status(host, ec).permissions() & fs::perms::owner_all;
  // A failure lands in ec and is not reported; Change has already saved the record by then.
  fs::permissions(host, owner | perms, fs::perm_options::replace, ec);
}

// Gives no bytes when the text is not a SID. For an owner or group, Describe then leaves the part
// out and returns a null pointer for it.
std::vector<BYTE> SidBytes(const std::wstring& text) {
  auto bytes = winsim::security::SidFromText(text);
  return bytes ? *bytes : std::vector<BYTE>();
}

// The parts of `security` named by `info` as a self-relative descriptor (freed
// with LocalFree), with pointers into it.
DWORD Describe(const FileSecurity& security, SECURITY_INFORMATION info, PSID* owner, PSID* group, PACL* dacl,
               PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  // READ_CONTROL is required whichever parts info names.
  if (!UserHolds(security, READ_CONTROL)) return ERROR_ACCESS_DENIED;

  const std::vector<BYTE> ownerSid =
      (info & OWNER_SECURITY_INFORMATION) ? SidBytes(security.owner) : std::vector<BYTE>();
  const std::vector<BYTE> groupSid =
      (info & GROUP_SECURITY_INFORMATION) ? SidBytes(security.group) : std::vector<BYTE>();
  // The SIDs are converted before the allocation, because the size of the one block has to be
  // known first. Entries for S-1-5-18, S-1-5-32-544 and S-1-5-32-545 have SIDs of 12, 16 and 16
  // bytes, so aclSize is 8 + 20 + 24 + 24 = 76.
  std::vector<std::vector<BYTE>> entrySids;
  DWORD aclSize = sizeof(ACL);
  for (const Entry& e : security.entries) {
    entrySids.push_back(SidBytes(e.sid));
    aclSize += sizeof(ACE_HEADER) + sizeof(ACCESS_MASK) + static_cast<DWORD>(entrySids.back().size());
  }
  const bool withDacl = info & DACL_SECURITY_INFORMATION;
  const DWORD header = sizeof(SECURITY_DESCRIPTOR_RELATIVE);
  const DWORD total =
      header + static_cast<DWORD>(ownerSid.size() + groupSid.size()) + (withDacl ? aclSize : 0);
  // LPTR clears the block, so the offset of a part that is not written stays 0, which marks it as
  // absent and becomes a null pointer at the end.
  auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, total));
  if (!block) return ERROR_NOT_ENOUGH_MEMORY;

  auto* sd = reinterpret_cast<SECURITY_DESCRIPTOR_RELATIVE*>(block);
  sd->Revision = SECURITY_DESCRIPTOR_REVISION;
  sd->Control = SE_SELF_RELATIVE;
  // Runs along the block as the parts are written. The header takes 20 bytes, so a 16-byte owner
  // stands at 20 and the group after it at 36.
  DWORD offset = header;
  if (!ownerSid.empty()) {
    sd->Owner = offset;
    std::memcpy(block + offset, ownerSid.data(), ownerSid.size());
    offset += static_cast<DWORD>(ownerSid.size());
  }
  if (!groupSid.empty()) {
    sd->Group = offset;
    std::memcpy(block + offset, groupSid.data(), groupSid.size());
    offset += static_cast<DWORD>(groupSid.size());
  }
  // A DACL without entries is still written as a bare header and marked present; leaving it out
  // would mean that there is no DACL at all, which Windows reads as full access.
  if (withDacl) {
    sd->Dacl = offset;
    sd->Control |= SE_DACL_PRESENT | (security.isProtected ? SE_DACL_PROTECTED : 0);
    auto* acl = reinterpret_cast<PACL>(block + offset);
    InitializeAcl(acl, aclSize, ACL_REVISION);
    for (size_t i = 0; i < security.entries.size(); ++i) {
      const Entry& e = security.entries[i];
      if (e.type == ACCESS_DENIED_ACE_TYPE)
        AddAccessDeniedAce(acl, ACL_REVISION, e.mask, entrySids[i].data());
      else
        AddAccessAllowedAce(acl, ACL_REVISION, e.mask, entrySids[i].data());
      LPVOID ace = nullptr;
      GetAce(acl, static_cast<DWORD>(i), &ace);
      // The flags are set in place afterwards because AddAccessAllowedAce and AddAccessDeniedAce
      // write 0, and the stored ones, such as INHERITED_ACE, have to reach the caller.
      static_cast<ACE_HEADER*>(ace)->AceFlags = e.flags;
    }
  }
  // These point into the block, so they are valid only until the descriptor is freed.
  if (owner) *owner = sd->Owner ? block + sd->Owner : nullptr;
  if (group) *group = sd->Group ? block + sd->Group : nullptr;
  if (dacl) *dacl = sd->Dacl ? reinterpret_cast<PACL>(block + sd->Dacl) : nullptr;
  if (sacl) *sacl = nullptr;
  *descriptor = block;
  return ERROR_SUCCESS;
}

// The arguments of a change checked, and the entries of its DACL.
DWORD CheckChange(SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID owner, PSID group, PACL dacl,
                  std::vector<Entry>& explicitEntries) {
  if (type != SE_FILE_OBJECT) return ERROR_INVALID_PARAMETER;
  // System access lists are not kept, and a null DACL is not supported.
  if (info & SACL_SECURITY_INFORMATION) return ERROR_NOT_SUPPORTED;
  // Owner and group are looked at only when info names them, so a caller may pass null for the
  // others.
  if ((info & OWNER_SECURITY_INFORMATION) && !IsValidSid(owner)) return ERROR_INVALID_SID;
  if ((info & GROUP_SECURITY_INFORMATION) && !IsValidSid(group)) return ERROR_INVALID_SID;
  // EntriesOf refuses a null list, which is how a null DACL ends in ERROR_INVALID_ACL.
  if ((info & DACL_SECURITY_INFORMATION) && !EntriesOf(dacl, explicitEntries)) return ERROR_INVALID_ACL;
  return ERROR_SUCCESS;
}

// The rights a change takes; owner and group share WRITE_OWNER. SetSecurityInfo holds them against
// the access of the handle, Change against the stored record.
ACCESS_MASK RightsNeeded(SECURITY_INFORMATION info) {
  ACCESS_MASK needed = 0;
  if (info & DACL_SECURITY_INFORMATION) needed |= WRITE_DAC;
  if (info & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION)) needed |= WRITE_OWNER;
  return needed;
}

// The object a change is made to: the one at a host path, or the one a
// descriptor of this process holds (`held`, its /proc/self/fd path), which
// stands at `host` now.
struct Target {
  fs::path host;
  // Empty for an object given by name; Change tells the two forms apart by this.
  fs::path held;
};

DWORD Change(const Target& target, SECURITY_INFORMATION info, PSID owner, PSID group,
             const std::vector<Entry>& explicitEntries) {
  const bool isHeld = !target.held.empty();
  try {
    // Taken before the record is loaded and held until the mode bits are set. Without it, two
    // processes could load the same record and the later save would undo the earlier change.
    winsim::security::StoreLock lock;
    FileSecurity security =
        isHeld ? winsim::security::LoadHeld(target.held) : winsim::security::Load(target.host);
    if (!UserHolds(security, RightsNeeded(info))) return ERROR_ACCESS_DENIED;

    // Parts that info does not name go back into the record as they were loaded.
    if (info & OWNER_SECURITY_INFORMATION)
      security.owner = winsim::security::SidToText(static_cast<SID*>(owner));
    if (info & GROUP_SECURITY_INFORMATION)
      security.group = winsim::security::SidToText(static_cast<SID*>(group));
    if (info & DACL_SECURITY_INFORMATION) {
      // The flag is settled before the entries, because it decides whether inherited ones are
      // added. With neither bit given the stored setting stays, and with both the protected one
      // wins.
      if (info & PROTECTED_DACL_SECURITY_INFORMATION)
        security.isProtected = true;
      else if (info & UNPROTECTED_DACL_SECURITY_INFORMATION)
        security.isProtected = false;
      security.entries = explicitEntries;
      if (!security.isProtected) {
        // Inherited entries are built afresh from the path and placed after the explicit ones. One
        // explicit entry on an unprotected file outside the user's profile makes a list of 1 + 3 =
        // 4 entries.
        const auto inherited =
            winsim::security::InheritedEntries(winsim::Machine::Current().WindowsPath(target.host));
        security.entries.insert(security.entries.end(), inherited.begin(), inherited.end());
      }
    }
    if (isHeld)
      winsim::security::SaveHeld(target.held, security);
    else
      winsim::security::Save(target.host, security);
    // Done after the save, so a record that cannot be written leaves the host file's mode
    // unchanged. For a held object the path under /proc/self/fd reaches the open file even if it
    // has been renamed.
    if (info & DACL_SECURITY_INFORMATION) ApplyModeBits(isHeld ? target.held : target.host, security.entries);
  } catch (const std::exception&) {
    return ERROR_ACCESS_DENIED;  // the machine's record could not be written
  }
  return ERROR_SUCCESS;
}

}  // namespace

DWORD SetNamedSecurityInfoW(LPWSTR objectName, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID owner,
                            PSID group, PACL dacl, PACL sacl) {
  std::vector<Entry> explicitEntries;
  if (const DWORD error = CheckChange(type, info, owner, group, dacl, explicitEntries);
      error != ERROR_SUCCESS)
    return error;
  fs::path host;
  if (const DWORD error = Resolve(objectName, host); error != ERROR_SUCCESS) return error;
  // An empty held path marks the object as given by name.
  return Change({host, {}}, info, owner, group, explicitEntries);
}

DWORD SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID owner, PSID group,
                      PACL dacl, PACL sacl) {
  std::vector<Entry> explicitEntries;
  if (const DWORD error = CheckChange(type, info, owner, group, dacl, explicitEntries);
      error != ERROR_SUCCESS)
    return error;
  const auto object = winsim::handles::Find(handle);
  if (!object || object->HostDescriptor() < 0) return ERROR_INVALID_HANDLE;
  // The handle itself must have been opened with the rights needed, even for an administrator: one
  // opened with GENERIC_READ expands to 0x120089, has no WRITE_DAC and cannot change the DACL.
  // Change then checks the user against the record as well.
  if ((RightsNeeded(info) & ~Expand(object->OpenedAccess())) != 0) return ERROR_ACCESS_DENIED;
  const fs::path held = fs::path("/proc/self/fd") / std::to_string(object->HostDescriptor());
  std::error_code ec;
  // The link gives the name the file has now. Change uses it for the inherited entries, while held
  // reaches the file itself.
  const fs::path host = fs::read_symlink(held, ec);
  if (ec) return ERROR_INVALID_HANDLE;
  return Change({host, held}, info, owner, group, explicitEntries);
}

DWORD GetNamedSecurityInfoW(LPCWSTR objectName, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID* owner,
                            PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  // The descriptor is required even if only the owner is wanted, because it is the one pointer by
  // which the caller can free the block.
  if (type != SE_FILE_OBJECT || !descriptor) return ERROR_INVALID_PARAMETER;
  if (info & SACL_SECURITY_INFORMATION) return ERROR_NOT_SUPPORTED;
  fs::path host;
  if (const DWORD error = Resolve(objectName, host); error != ERROR_SUCCESS) return error;
  FileSecurity security;
  // Loading can throw, for instance from the file system calls; the error becomes a return code
  // here, since callers of this API expect no exceptions.
  try {
    security = winsim::security::Load(host);
  } catch (const std::exception&) {
    return ERROR_ACCESS_DENIED;
  }
  return Describe(security, info, owner, group, dacl, sacl, descriptor);
}

DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID* owner, PSID* group,
                      PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  if (type != SE_FILE_OBJECT || !descriptor) return ERROR_INVALID_PARAMETER;
  if (info & SACL_SECURITY_INFORMATION) return ERROR_NOT_SUPPORTED;
  const auto object = winsim::handles::Find(handle);
  if (!object || object->HostDescriptor() < 0) return ERROR_INVALID_HANDLE;
  FileSecurity security;
  // LoadHeld reads the link of the descriptor and throws when that fails, which ends as
  // ERROR_ACCESS_DENIED.
  try {
    security =
        winsim::security::LoadHeld(fs::path("/proc/self/fd") / std::to_string(object->HostDescriptor()));
  } catch (const std::exception&) {
    return ERROR_ACCESS_DENIED;
  }
  return Describe(security, info, owner, group, dacl, sacl, descriptor);
}

BOOL GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor, PSECURITY_DESCRIPTOR_CONTROL control,
                                  LPDWORD revision) {
  if (!descriptor || !control || !revision) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Both values lie in the fixed header, so no offset is followed and the parts are not checked.
  const auto* sd = static_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(descriptor);
  *control = sd->Control;
  *revision = sd->Revision;
  return TRUE;
}
