// Security descriptors as SDDL text and their self-relative layout.
#include <winsim/errors.h>
#include <winsim/fail_with.h>
#include <winsim/memory.h>
#include <winsim/security.h>
#include <winsim/text.h>

#include <cstring>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>

#include "sid_text.h"

namespace {

using winsim::FailWith;

using winsim::security::SidFromText;
using winsim::security::SidToText;
using Bytes = std::vector<BYTE>;

// A two-letter SDDL name and the SID it stands for. SidOf reads the table from name to SID and
// SidName from SID to name; each name and each SID occurs once, so a name survives the round trip.
struct Alias {
  const wchar_t* name;
  const wchar_t* sid;
};
constexpr Alias kAliases[] = {
    {L"WD", L"S-1-1-0"},     {L"BA", L"S-1-5-32-544"}, {L"BU", L"S-1-5-32-545"}, {L"SY", L"S-1-5-18"},
    {L"IU", L"S-1-5-4"},     {L"AU", L"S-1-5-11"},     {L"LS", L"S-1-5-19"},     {L"NS", L"S-1-5-20"},
    {L"CO", L"S-1-3-0"},     {L"AN", L"S-1-5-7"},      {L"PS", L"S-1-5-10"},     {L"LW", L"S-1-16-4096"},
    {L"ME", L"S-1-16-8192"}, {L"MP", L"S-1-16-8448"},  {L"HI", L"S-1-16-12288"}, {L"SI", L"S-1-16-16384"},
};

struct Right {
  const wchar_t* name;
  ACCESS_MASK mask;
};
// RightsText takes the first entry whose mask is equal, so the order counts: KR and KX share
// 0x00020019, and that mask is written as KR. WD means WRITE_DAC here and Everyone in kAliases;
// the two do not clash because rights and SIDs stand in different fields.
constexpr Right kRights[] = {
    {L"GA", GENERIC_ALL},  {L"GR", GENERIC_READ}, {L"GW", GENERIC_WRITE}, {L"GX", GENERIC_EXECUTE},
    {L"RC", READ_CONTROL}, {L"SD", DELETE},       {L"WD", WRITE_DAC},     {L"WO", WRITE_OWNER},
    {L"FA", 0x001F01FF},   {L"FR", 0x00120089},   {L"FW", 0x00120116},    {L"FX", 0x001200A0},
    {L"KA", 0x000F003F},   {L"KR", 0x00020019},   {L"KW", 0x00020006},    {L"KX", 0x00020019},
};
// Rights of mandatory label entries, kept apart because they reuse low mask bits that mean
// something else in an ordinary entry.
constexpr Right kLabelRights[] = {
    {L"NW", SYSTEM_MANDATORY_LABEL_NO_WRITE_UP},
    {L"NR", SYSTEM_MANDATORY_LABEL_NO_READ_UP},
    {L"NX", SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP},
};

struct Flag {
  const wchar_t* name;
  BYTE flag;
};
// AclText writes flags in the order of this table, so CIOI in the input comes back as OICI.
constexpr Flag kAceFlags[] = {
    {L"OI", OBJECT_INHERIT_ACE}, {L"CI", CONTAINER_INHERIT_ACE}, {L"NP", NO_PROPAGATE_INHERIT_ACE},
    {L"IO", INHERIT_ONLY_ACE},   {L"ID", INHERITED_ACE},
};

struct Ace {
  BYTE type = ACCESS_ALLOWED_ACE_TYPE;
  BYTE flags = 0;
  ACCESS_MASK mask = 0;
  // The SID in binary form, ready to be copied behind the mask.
  Bytes sid;
};

struct Acl {
  // Tells a part without entries, as in "D:", from a part that is not in the text at all.
  bool present = false;
  // The protected and auto-inherited bits belong in the descriptor's control word, not in the
  // list, so they wait here until Layout merges them.
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  std::vector<Ace> aces;
};

struct Descriptor {
  // Empty means that the text names no owner or group.
  Bytes owner, group;
  Acl dacl, sacl;
};

// Accepts an alias, in capitals only, or the "S-" form; anything else gives no SID.
std::optional<Bytes> SidOf(const std::wstring& text) {
  for (const Alias& alias : kAliases)
    if (text == alias.name) return SidFromText(alias.sid);
  if (text.size() > 2 && text[0] == L'S' && text[1] == L'-') return SidFromText(text);
  return std::nullopt;
}

// Falls back to the "S-" form, which SidOf reads as well.
std::wstring SidName(const SID* sid) {
  const std::wstring text = SidToText(sid);
  for (const Alias& alias : kAliases)
    if (text == alias.sid) return alias.name;
  return text;
}

template <size_t N>
std::optional<ACCESS_MASK> Named(const std::wstring& pair, const Right (&table)[N]) {
  for (const Right& right : table)
    if (pair == right.name) return right.mask;
  return std::nullopt;
}

// Reads either a hexadecimal mask or a run of two-letter names whose masks are joined: GRGX gives
// GENERIC_READ | GENERIC_EXECUTE. An empty field, an odd length or an unknown name is refused.
std::optional<ACCESS_MASK> RightsOf(const std::wstring& text, bool label) {
  if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
    // Ten characters are "0x" and eight digits, the most that fits a 32-bit mask; a longer number
    // would be cut by the cast below.
    if (text.size() > 10) return std::nullopt;
    for (size_t i = 2; i < text.size(); ++i)
      if (!std::iswxdigit(text[i])) return std::nullopt;
    return static_cast<ACCESS_MASK>(std::wcstoul(text.c_str(), nullptr, 16));
  }
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  ACCESS_MASK mask = 0;
  for (size_t i = 0; i < text.size(); i += 2) {
    const auto right = label ? Named(text.substr(i, 2), kLabelRights) : Named(text.substr(i, 2), kRights);
    if (!right) return std::nullopt;
    mask |= *right;
  }
  return mask;
}

// A label mask is spelled out only if the names cover all its bits: 0x3 becomes NWNR, but 0x9
// stays hexadecimal. Other masks need one exact match, so FR and FX together, 0x1200A9, come out
// as 0x1200a9. RightsOf reads each of these forms back.
std::wstring RightsText(ACCESS_MASK mask, bool label) {
  if (label) {
    std::wstring text;
    ACCESS_MASK left = mask;
    for (const Right& right : kLabelRights)
      if (mask & right.mask) {
        text += right.name;
        left &= ~right.mask;
      }
    if (!text.empty() && left == 0) return text;
  } else {
    for (const Right& right : kRights)
      if (mask == right.mask) return right.name;
  }
  wchar_t hex[16];
  std::swprintf(hex, 16, L"0x%x", mask);
  return hex;
}

// Keeps empty fields and returns at least one part: "A;;GA;;;WD" gives the six parts A, empty, GA,
// empty, empty and WD.
std::vector<std::wstring> SplitAt(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) return parts;
    start = end + 1;
  }
}

std::optional<Ace> AceOf(const std::wstring& text) {
  const auto fields = SplitAt(text, L';');
  // Fields 3 and 4 are the object GUIDs of SDDL, which the entry types handled here do not have.
  if (fields.size() != 6 || !fields[3].empty() || !fields[4].empty()) return std::nullopt;
  Ace ace;
  if (fields[0] == L"A") {
    ace.type = ACCESS_ALLOWED_ACE_TYPE;
  } else if (fields[0] == L"D") {
    ace.type = ACCESS_DENIED_ACE_TYPE;
  } else if (fields[0] == L"ML") {
    ace.type = SYSTEM_MANDATORY_LABEL_ACE_TYPE;
  } else {
    return std::nullopt;
  }
  if (fields[1].size() % 2 != 0) return std::nullopt;
  // Flags are read in pairs, in any order, and a repeated one does no harm: OICI sets
  // OBJECT_INHERIT_ACE and CONTAINER_INHERIT_ACE.
  for (size_t i = 0; i < fields[1].size(); i += 2) {
    bool known = false;
    for (const Flag& flag : kAceFlags)
      if (fields[1].compare(i, 2, flag.name) == 0) {
        ace.flags |= flag.flag;
        known = true;
      }
    if (!known) return std::nullopt;
  }
  // The type has to be known first, because it selects the table for the names of the rights.
  const auto mask = RightsOf(fields[2], ace.type == SYSTEM_MANDATORY_LABEL_ACE_TYPE);
  const auto sid = SidOf(fields[5]);
  if (!mask || !sid) return std::nullopt;
  ace.mask = *mask;
  ace.sid = *sid;
  return ace;
}

// Reads "P", "AI", "AR" flags, then "(ace)" entries from `pos`.
std::optional<Acl> AclOf(const std::wstring& text, size_t& pos, bool sacl) {
  Acl acl;
  acl.present = true;
  for (;;) {
    // The compare calls may run with pos at the end of the text, which is allowed and matches
    // nothing; Parse makes sure that pos is never beyond it.
    if (text.compare(pos, 2, L"AI") == 0) {
      acl.control |= sacl ? SE_SACL_AUTO_INHERITED : SE_DACL_AUTO_INHERITED;
      pos += 2;
    } else if (text.compare(pos, 2, L"AR") == 0) {
      // AR is accepted but sets no bit, so it does not come back when the descriptor is written as
      // text.
      pos += 2;
    } else if (text.compare(pos, 1, L"P") == 0 && text.compare(pos, 2, L"P:") != 0) {
      // A P followed by a colon is not taken as a flag. The loop ends there, and Parse refuses the
      // text because P is not a known part.
      acl.control |= sacl ? SE_SACL_PROTECTED : SE_DACL_PROTECTED;
      pos += 1;
    } else {
      break;
    }
  }
  while (pos < text.size() && text[pos] == L'(') {
    const size_t end = text.find(L')', pos);
    if (end == std::wstring::npos) return std::nullopt;
    const auto ace = AceOf(text.substr(pos + 1, end - pos - 1));
    if (!ace || acl.aces.size() >= 1024) return std::nullopt;
    // Label entries may stand only in the SACL, allow and deny entries only in the DACL.
    if ((ace->type == SYSTEM_MANDATORY_LABEL_ACE_TYPE) != sacl) return std::nullopt;
    acl.aces.push_back(*ace);
    pos = end + 1;
  }
  return acl;
}

// A SID at `pos`: a two-letter name or "S-" with digits and dashes.
std::optional<Bytes> SidAtText(const std::wstring& text, size_t& pos) {
  // A SID has no end mark, so its extent follows from its form: in "O:S-1-5-18G:BA" the run of
  // digits and dashes stops at G, and an alias is two letters long.
  size_t end = pos;
  if (text.compare(pos, 2, L"S-") == 0) {
    end = pos + 2;
    while (end < text.size() && (std::iswdigit(text[end]) || text[end] == L'-')) ++end;
  } else {
    end = std::min(text.size(), pos + 2);
  }
  const auto sid = SidOf(text.substr(pos, end - pos));
  // The position moves on even when no SID was found; Parse gives up in that case.
  pos = end;
  return sid;
}

// Reads the parts in whatever order they come. In "O:BAD:P(A;;FA;;;SY)" SidAtText takes BA and
// leaves pos at D, then AclOf takes the flag and the entry. A repeated part replaces the earlier
// one, and an empty text gives a descriptor without parts.
std::optional<Descriptor> Parse(const std::wstring& text) {
  Descriptor d;
  size_t pos = 0;
  while (pos < text.size()) {
    if (pos + 2 > text.size() || text[pos + 1] != L':') return std::nullopt;
    const wchar_t part = text[pos];
    pos += 2;
    if (part == L'O' || part == L'G') {
      const auto sid = SidAtText(text, pos);
      if (!sid) return std::nullopt;
      (part == L'O' ? d.owner : d.group) = *sid;
    } else if (part == L'D' || part == L'S') {
      const auto acl = AclOf(text, pos, part == L'S');
      if (!acl) return std::nullopt;
      (part == L'D' ? d.dacl : d.sacl) = *acl;
    } else {
      return std::nullopt;
    }
  }
  return d;
}

Bytes AclBytes(const Acl& acl) {
  // Leaves room for the list header, which is filled in last, when the total size is known.
  Bytes bytes(sizeof(ACL));
  for (const Ace& ace : acl.aces) {
    const size_t offset = bytes.size();
    bytes.resize(offset + sizeof(ACE_HEADER) + sizeof(ACCESS_MASK) + ace.sid.size());
    // The size covers header, mask and SID: for Everyone 4 + 4 + 12 = 20.
    ACE_HEADER header{ace.type, ace.flags, static_cast<WORD>(bytes.size() - offset)};
    std::memcpy(bytes.data() + offset, &header, sizeof header);
    std::memcpy(bytes.data() + offset + sizeof header, &ace.mask, sizeof ace.mask);
    std::memcpy(bytes.data() + offset + sizeof header + sizeof ace.mask, ace.sid.data(), ace.sid.size());
  }
  bool label = false;
  for (const Ace& ace : acl.aces) label = label || ace.type == SYSTEM_MANDATORY_LABEL_ACE_TYPE;
  ACL header{static_cast<BYTE>(label ? ACL_REVISION : ACL_REVISION), 0, static_cast<WORD>(bytes.size()),
             static_cast<WORD>(acl.aces.size()), 0};
  std::memcpy(bytes.data(), &header, sizeof header);
  return bytes;
}

// Puts the parts behind the header in the order SACL, DACL, owner, group and notes their offsets.
// For "D:(A;;GA;;;WD)" the DACL stands at 20 and takes 8 + 20 = 28 bytes, 48 in all.
Bytes Layout(const Descriptor& d) {
  Bytes bytes(sizeof(SECURITY_DESCRIPTOR_RELATIVE));
  SECURITY_DESCRIPTOR_RELATIVE header{};
  header.Revision = SECURITY_DESCRIPTOR_REVISION;
  header.Control = SE_SELF_RELATIVE;
  auto append = [&bytes](const Bytes& part) {
    // The offset is taken before the insert, while the size still marks where the part will start.
    const DWORD offset = static_cast<DWORD>(bytes.size());
    bytes.insert(bytes.end(), part.begin(), part.end());
    return offset;
  };
  if (d.sacl.present) {
    header.Control |= SE_SACL_PRESENT | d.sacl.control;
    header.Sacl = append(AclBytes(d.sacl));
  }
  // Asks for present and not for entries, so "D:" alone gives an empty list, which grants nothing,
  // rather than no DACL.
  if (d.dacl.present) {
    header.Control |= SE_DACL_PRESENT | d.dacl.control;
    header.Dacl = append(AclBytes(d.dacl));
  }
  if (!d.owner.empty()) header.Owner = append(d.owner);
  if (!d.group.empty()) header.Group = append(d.group);
  std::memcpy(bytes.data(), &header, sizeof header);
  return bytes;
}

// The SID at `offset` of a descriptor of `size` bytes, checked; null when absent or bad.
const SID* SidAt(const BYTE* base, DWORD size, DWORD offset, bool& bad) {
  // An offset of 0 means absent and is no error. The functions only ever set bad, so Extent can
  // pass one flag through all four parts and test it once.
  if (offset == 0) return nullptr;
  // Subtracting after the first test avoids a sum that could wrap for a large offset. The 8 bytes
  // hold the fields read next, including the count of sub-authorities.
  if (offset > size || size - offset < 8) {
    bad = true;
    return nullptr;
  }
  const auto* sid = reinterpret_cast<const SID*>(base + offset);
  // With the count known the full length can be tested: five sub-authorities need 8 + 20 = 28
  // bytes.
  if (sid->Revision != SID_REVISION || sid->SubAuthorityCount > SID_MAX_SUB_AUTHORITIES ||
      size - offset < 8u + 4u * sid->SubAuthorityCount) {
    bad = true;
    return nullptr;
  }
  return sid;
}

const ACL* AclAt(const BYTE* base, DWORD size, DWORD offset, bool& bad) {
  if (offset == 0) return nullptr;
  if (offset > size || size - offset < sizeof(ACL)) {
    bad = true;
    return nullptr;
  }
  const auto* acl = reinterpret_cast<const ACL*>(base + offset);
  // The order matters: IsValidAcl takes AclSize as the bound of its walk, so that size must first
  // be held against the room left.
  if (acl->AclSize > size - offset || !IsValidAcl(const_cast<ACL*>(acl))) {
    bad = true;
    return nullptr;
  }
  return acl;
}

// The end of the last part of a self-relative descriptor; 0 when it is not valid.
DWORD Extent(PSECURITY_DESCRIPTOR descriptor, DWORD limit) {
  if (!descriptor || limit < sizeof(SECURITY_DESCRIPTOR_RELATIVE)) return 0;
  const auto* header = static_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(descriptor);
  // An absolute descriptor holds pointers where this layout has offsets, so it is refused.
  if (header->Revision != SECURITY_DESCRIPTOR_REVISION || !(header->Control & SE_SELF_RELATIVE)) return 0;
  const auto* base = static_cast<const BYTE*>(descriptor);
  bool bad = false;
  // Starts at the header's own size, so a valid descriptor never gives 0 and 0 can stand for an
  // invalid one. The parts may lie in any order, hence the maximum of their ends.
  DWORD end = sizeof(SECURITY_DESCRIPTOR_RELATIVE);
  if (const SID* owner = SidAt(base, limit, header->Owner, bad))
    end = std::max(end, header->Owner + GetLengthSid(const_cast<SID*>(owner)));
  if (const SID* group = SidAt(base, limit, header->Group, bad))
    end = std::max(end, header->Group + GetLengthSid(const_cast<SID*>(group)));
  if (const ACL* dacl = AclAt(base, limit, header->Dacl, bad))
    end = std::max(end, header->Dacl + dacl->AclSize);
  if (const ACL* sacl = AclAt(base, limit, header->Sacl, bad))
    end = std::max(end, header->Sacl + sacl->AclSize);
  return bad ? 0 : end;
}

// Descriptors are read up to this size; larger ones are not valid.
constexpr DWORD kMaxDescriptor = 64 * 1024;

// Writes the flags and entries in the form AclOf reads. The list must have passed Extent, because
// the walk relies on its count and sizes.
std::wstring AclText(const ACL* acl, SECURITY_DESCRIPTOR_CONTROL control, bool sacl) {
  std::wstring text;
  if (control & (sacl ? SE_SACL_PROTECTED : SE_DACL_PROTECTED)) text += L"P";
  if (control & (sacl ? SE_SACL_AUTO_INHERITED : SE_DACL_AUTO_INHERITED)) text += L"AI";
  const BYTE* p = reinterpret_cast<const BYTE*>(acl) + sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    const auto* header = reinterpret_cast<const ACE_HEADER*>(p);
    ACCESS_MASK mask;
    std::memcpy(&mask, p + sizeof(ACE_HEADER), sizeof mask);
    const auto* sid = reinterpret_cast<const SID*>(p + sizeof(ACE_HEADER) + sizeof(ACCESS_MASK));
    const bool label = header->AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE;
    text += L"(";
    text += label ? L"ML" : header->AceType == ACCESS_DENIED_ACE_TYPE ? L"D" : L"A";
    text += L";";
    for (const Flag& flag : kAceFlags)
      if (header->AceFlags & flag.flag) text += flag.name;
    // The three semicolons leave the two object fields empty, as AceOf requires.
    text += L";" + RightsText(mask, label) + L";;;" + SidName(sid) + L")";
    // Moves by the stored size, which may be larger than the fields read here.
    p += header->AceSize;
  }
  return text;
}

}  // namespace

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor, PULONG size) {
  if (!text || !descriptor) return FailWith(ERROR_INVALID_PARAMETER);
  if (revision != SDDL_REVISION_1) return FailWith(ERROR_UNKNOWN_REVISION);
  std::wstring compact;
  // White space is dropped everywhere, so the parsing functions need not expect it between parts
  // or inside entries.
  for (const wchar_t* c = text; *c && compact.size() < kMaxDescriptor; ++c)
    if (!std::iswspace(*c)) compact += *c;
  const auto parsed = Parse(compact);
  if (!parsed) return FailWith(ERROR_INVALID_PARAMETER);
  const Bytes bytes = Layout(*parsed);
  // This also covers the WORD size in the list header: a list too long for it, 65536 bytes or
  // more, exceeds the limit together with the descriptor header and is refused here.
  if (bytes.size() > kMaxDescriptor) return FailWith(ERROR_INVALID_PARAMETER);
  // The caller owns the block and frees it with LocalFree.
  void* memory = LocalAlloc(0, bytes.size());
  if (!memory) return FailWith(ERROR_NOT_ENOUGH_MEMORY);
  std::memcpy(memory, bytes.data(), bytes.size());
  *descriptor = memory;
  if (size) *size = static_cast<ULONG>(bytes.size());
  return TRUE;
}

BOOL ConvertSecurityDescriptorToStringSecurityDescriptorW(PSECURITY_DESCRIPTOR descriptor, DWORD revision,
                                                          SECURITY_INFORMATION info, LPWSTR* text,
                                                          PULONG length) {
  if (!descriptor || !text) return FailWith(ERROR_INVALID_PARAMETER);
  if (revision != SDDL_REVISION_1) return FailWith(ERROR_UNKNOWN_REVISION);
  // Extent checks the parts before any offset is followed; the code below reads them without
  // further tests.
  const DWORD size = Extent(descriptor, kMaxDescriptor);
  if (size == 0) return FailWith(ERROR_INVALID_SECURITY_DESCR);
  const auto* header = static_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(descriptor);
  const auto* base = static_cast<const BYTE*>(descriptor);
  std::wstring out;
  // A part is written only if info asks for it and the descriptor has it. If none qualifies, the
  // result is an empty string and not an error.
  if ((info & OWNER_SECURITY_INFORMATION) && header->Owner)
    out += L"O:" + SidName(reinterpret_cast<const SID*>(base + header->Owner));
  if ((info & GROUP_SECURITY_INFORMATION) && header->Group)
    out += L"G:" + SidName(reinterpret_cast<const SID*>(base + header->Group));
  if ((info & DACL_SECURITY_INFORMATION) && header->Dacl)
    out += L"D:" + AclText(reinterpret_cast<const ACL*>(base + header->Dacl), header->Control, false);
  // Either of the two bits brings out the whole SACL.
  if ((info & (SACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION)) && header->Sacl)
    out += L"S:" + AclText(reinterpret_cast<const ACL*>(base + header->Sacl), header->Control, true);
  auto* memory = static_cast<wchar_t*>(LocalAlloc(0, (out.size() + 1) * sizeof(wchar_t)));
  if (!memory) return FailWith(ERROR_NOT_ENOUGH_MEMORY);
  std::memcpy(memory, out.c_str(), (out.size() + 1) * sizeof(wchar_t));
  *text = memory;
  // Counted in characters with the closing null, so "O:BA" gives 5.
  if (length) *length = static_cast<ULONG>(out.size() + 1);
  return TRUE;
}

// An invalid descriptor gives 0, and no error code is set here.
DWORD GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR descriptor) {
  return Extent(descriptor, kMaxDescriptor);
}

BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor) {
  return Extent(descriptor, kMaxDescriptor) != 0;
}
