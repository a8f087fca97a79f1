/*
 * Evaluates the security descriptor stored under a class's AppID against a calling process.
 * Allowed finds the AppID, loads the descriptor into a fixed buffer, applies the mandatory label
 * and then the discretionary entries. Both lists go through one walker that hands each entry to a
 * lambda, and SIDs are compared as text. Nothing is cached here, so each check reads the registry
 * again.
 */
#include "call_security.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <winsim/machine.h>
#include <winsim/memory.h>
#include <winsim/security.h>

#include "class_registry.h"

namespace winsim::com::security {
namespace {

// Descriptors are checked inside a buffer of this size, so that offsets never reach past it.
constexpr size_t kDescriptorBuffer = 64 * 1024;

// Administrators is listed only for an elevated caller, so entries for that group, allowing or
// denying, do not touch a standard one.
std::vector<std::wstring> CallerSids(const process::ProcessInfo& caller) {
  std::vector<std::wstring> sids{Machine::Current().UserSid(), L"S-1-1-0", L"S-1-5-11", L"S-1-5-4",
                                 L"S-1-5-32-545"};
  if (caller.elevated) sids.push_back(L"S-1-5-32-544");
  return sids;
}

std::wstring SidText(const SID* sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(const_cast<SID*>(sid), &text)) return {};
  std::wstring result(text);
  LocalFree(text);
  return result;
}

// Walks the entries of an ACL inside a valid descriptor.
template <class F>
void ForEachAce(const BYTE* base, DWORD offset, F&& visit) {
  if (offset == 0) return;
  const auto* acl = reinterpret_cast<const ACL*>(base + offset);
  const BYTE* p = base + offset + sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    const auto* header = reinterpret_cast<const ACE_HEADER*>(p);
    ACCESS_MASK mask;
    std::memcpy(&mask, p + sizeof(ACE_HEADER), sizeof mask);
    visit(header->AceType, mask, reinterpret_cast<const SID*>(p + sizeof(ACE_HEADER) + sizeof(ACCESS_MASK)));
    p += header->AceSize;
  }
}

}  // namespace

bool Allowed(const process::ProcessInfo& caller, REFCLSID clsid, const wchar_t* valueName, DWORD rights,
             bool machineOnly, REGSAM view) {
  std::optional<std::wstring> appId;
  // `view` ends as the view that named the AppID, so the permission value is read from the same
  // one.
  for (const REGSAM candidate : view ? std::vector<REGSAM>{view} : registry::ViewsOf(0)) {
    appId = registry::ClassString(clsid, L"", L"AppID", machineOnly, candidate);
    view = candidate;
    if (appId) break;
  }
  const auto stored = appId ? registry::AppIdBinary(*appId, valueName, machineOnly, view) : std::nullopt;
  if (!stored) return caller.integrityLevel >= SECURITY_MANDATORY_MEDIUM_RID;

  std::vector<BYTE> buffer(kDescriptorBuffer, 0);
  std::memcpy(buffer.data(), stored->data(), std::min(stored->size(), buffer.size()));
  const DWORD length = GetSecurityDescriptorLength(buffer.data());
  // The descriptor must fit in the bytes really stored: one that claims 120 bytes in a 100-byte
  // value is refused instead of being read from the zero padding.
  if (length == 0 || length > stored->size()) return false;
  const auto* header = reinterpret_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(buffer.data());

  DWORD label = SECURITY_MANDATORY_MEDIUM_RID;
  bool noExecuteUp = true;
  if (header->Control & SE_SACL_PRESENT) {
    ForEachAce(buffer.data(), header->Sacl, [&](BYTE type, ACCESS_MASK mask, const SID* sid) {
      if (type != SYSTEM_MANDATORY_LABEL_ACE_TYPE || sid->SubAuthorityCount != 1) return;
      label = sid->SubAuthority[0];
      noExecuteUp = (mask & SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP) != 0;
    });
  }
  // With a high label (0x3000) a medium caller (0x2000) is refused here, whatever the
  // discretionary list grants.
  if (noExecuteUp && caller.integrityLevel < label) return false;
  // A missing list grants everything, while a present list without entries grants nothing.
  if (!(header->Control & SE_DACL_PRESENT) || header->Dacl == 0) return true;

  const auto sids = CallerSids(caller);
  DWORD granted = 0;
  DWORD denied = 0;
  ForEachAce(buffer.data(), header->Dacl, [&](BYTE type, ACCESS_MASK mask, const SID* sid) {
    const std::wstring text = SidText(sid);
    if (std::find(sids.begin(), sids.end(), text) == sids.end()) return;
    // An entry of the plain execute right alone grants every right, as older descriptors were written.
    const DWORD effective = mask == COM_RIGHTS_EXECUTE ? 0xFFFFFFFF : mask;
    // The first entry to mention a right decides it. Allowing 0x3 and then denying 0xB leaves 0x3
    // granted and 0x8 denied, so a request for 0xB fails and no later entry can restore 0x8.
    if (type == ACCESS_DENIED_ACE_TYPE) denied |= effective & ~granted;
    if (type == ACCESS_ALLOWED_ACE_TYPE) granted |= effective & ~denied;
  });
  return (granted & rights) == rights;
}

}  // namespace winsim::com::security
