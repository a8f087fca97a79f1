// Security identifiers, access control lists and the access lists of files.
//
// SIDs, ACLs and self-relative security descriptors have the Windows layout.
// Each file's owner, group, protected flag and DACL are kept by the machine
// (under <root>/system/security); a file without a recorded list has the
// entries it inherits from the machine's folders. Setting a DACL also sets the
// host mode bits of group and others from what Everyone and Users may do.
#pragma once

#include <winsim/registry.h>  // the standard and generic access rights
#include <winsim/types.h>

inline constexpr DWORD ERROR_UNKNOWN_REVISION = 1305;
inline constexpr DWORD ERROR_REVISION_MISMATCH = 1306;
inline constexpr DWORD ERROR_ALLOTTED_SPACE_EXCEEDED = 1344;

using PSID = void*;
using PACL = struct ACL*;
using PSECURITY_DESCRIPTOR = void*;
using SECURITY_DESCRIPTOR_CONTROL = WORD;
using PSECURITY_DESCRIPTOR_CONTROL = WORD*;

struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};
using PSID_IDENTIFIER_AUTHORITY = SID_IDENTIFIER_AUTHORITY*;

struct SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[1];  // SubAuthorityCount entries
};

inline constexpr BYTE SID_REVISION = 1;
inline constexpr BYTE SID_MAX_SUB_AUTHORITIES = 15;
inline constexpr DWORD SECURITY_MAX_SID_SIZE = 8 + 4 * SID_MAX_SUB_AUTHORITIES;

inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NULL_SID_AUTHORITY{{0, 0, 0, 0, 0, 0}};
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_WORLD_SID_AUTHORITY{{0, 0, 0, 0, 0, 1}};
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NT_AUTHORITY{{0, 0, 0, 0, 0, 5}};

inline constexpr DWORD SECURITY_WORLD_RID = 0;
inline constexpr DWORD SECURITY_AUTHENTICATED_USER_RID = 11;
inline constexpr DWORD SECURITY_LOCAL_SYSTEM_RID = 18;
inline constexpr DWORD SECURITY_BUILTIN_DOMAIN_RID = 32;
inline constexpr DWORD DOMAIN_ALIAS_RID_ADMINS = 544;
inline constexpr DWORD DOMAIN_ALIAS_RID_USERS = 545;

enum WELL_KNOWN_SID_TYPE {
  WinNullSid = 0,
  WinWorldSid = 1,
  WinAuthenticatedUserSid = 17,
  WinLocalSystemSid = 22,
  WinBuiltinAdministratorsSid = 26,
  WinBuiltinUsersSid = 27,
};

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE subAuthorityCount,
                              DWORD subAuthority0, DWORD subAuthority1, DWORD subAuthority2,
                              DWORD subAuthority3, DWORD subAuthority4, DWORD subAuthority5,
                              DWORD subAuthority6, DWORD subAuthority7, PSID* sid);
PVOID FreeSid(PSID sid);
// Fills `sid` (of `*size` bytes); ERROR_INSUFFICIENT_BUFFER with the size needed.
BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domainSid, PSID sid, DWORD* size);
BOOL IsValidSid(PSID sid);
DWORD GetLengthSid(PSID sid);
BOOL EqualSid(PSID sid1, PSID sid2);
// "S-1-1-0" and the like; the text is freed with LocalFree.
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text);
// The SID is freed with LocalFree.
BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid);

struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
};

struct ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
};

struct ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  ACCESS_MASK Mask;
  DWORD SidStart;  // the SID begins here
};

struct ACCESS_DENIED_ACE {
  ACE_HEADER Header;
  ACCESS_MASK Mask;
  DWORD SidStart;
};

inline constexpr BYTE SYSTEM_MANDATORY_LABEL_ACE_TYPE = 0x11;
inline constexpr ACCESS_MASK SYSTEM_MANDATORY_LABEL_NO_WRITE_UP = 0x1;
inline constexpr ACCESS_MASK SYSTEM_MANDATORY_LABEL_NO_READ_UP = 0x2;
inline constexpr ACCESS_MASK SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP = 0x4;

// Integrity levels: the last sub-authority of a mandatory label's SID (S-1-16-<level>).
inline constexpr DWORD SECURITY_MANDATORY_UNTRUSTED_RID = 0x0000;
inline constexpr DWORD SECURITY_MANDATORY_LOW_RID = 0x1000;
inline constexpr DWORD SECURITY_MANDATORY_MEDIUM_RID = 0x2000;
inline constexpr DWORD SECURITY_MANDATORY_HIGH_RID = 0x3000;
inline constexpr DWORD SECURITY_MANDATORY_SYSTEM_RID = 0x4000;

inline constexpr DWORD ACL_REVISION = 2;
inline constexpr DWORD ACL_REVISION_DS = 4;
inline constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0;
inline constexpr BYTE ACCESS_DENIED_ACE_TYPE = 1;
inline constexpr BYTE OBJECT_INHERIT_ACE = 0x1;
inline constexpr BYTE CONTAINER_INHERIT_ACE = 0x2;
inline constexpr BYTE NO_PROPAGATE_INHERIT_ACE = 0x4;
inline constexpr BYTE INHERIT_ONLY_ACE = 0x8;
inline constexpr BYTE INHERITED_ACE = 0x10;
inline constexpr BYTE VALID_INHERIT_FLAGS = 0x1F;

BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision);
BOOL IsValidAcl(PACL acl);
BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid);
BOOL AddAccessAllowedAceEx(PACL acl, DWORD revision, DWORD flags, DWORD mask, PSID sid);
BOOL AddAccessDeniedAce(PACL acl, DWORD revision, DWORD mask, PSID sid);
BOOL GetAce(PACL acl, DWORD index, LPVOID* ace);

// Security descriptors in self-relative form, as GetNamedSecurityInfoW gives them.
struct SECURITY_DESCRIPTOR_RELATIVE {
  BYTE Revision;
  BYTE Sbz1;
  SECURITY_DESCRIPTOR_CONTROL Control;
  DWORD Owner;  // offsets from the start; 0 when absent
  DWORD Group;
  DWORD Sacl;
  DWORD Dacl;
};

inline constexpr DWORD SECURITY_DESCRIPTOR_REVISION = 1;
inline constexpr SECURITY_DESCRIPTOR_CONTROL SE_OWNER_DEFAULTED = 0x0001;
inline constexpr SECURITY_DESCRIPTOR_CONTROL SE_GROUP_DEFAULTED = 0x0002;
inline constexpr SECURITY_DESCRIPTOR_CONTROL SE_DACL_PRESENT = 0x0004;
inline constexpr SECURITY_DESCRIPTOR_CONTROL SE_SACL_PRESENT = 0x0010;
inline constexpr SECURITY_DESCRIPTOR_CONTROL SE_SACL_AUTO_INHERITED = 0x0800;
inline constexpr SECURITY_DESCRIPTOR_CONTROL SE_SACL_PROTECTED = 0x2000;
inline constexpr SECURITY_DESCRIPTOR_CONTROL SE_DACL_AUTO_INHERITED = 0x0400;
inline constexpr SECURITY_DESCRIPTOR_CONTROL SE_DACL_PROTECTED = 0x1000;
inline constexpr SECURITY_DESCRIPTOR_CONTROL SE_SELF_RELATIVE = 0x8000;

BOOL GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor, PSECURITY_DESCRIPTOR_CONTROL control,
                                  LPDWORD revision);

enum SE_OBJECT_TYPE {
  SE_UNKNOWN_OBJECT_TYPE = 0,
  SE_FILE_OBJECT = 1,
  SE_SERVICE = 2,
  SE_PRINTER = 3,
  SE_REGISTRY_KEY = 4,
};

inline constexpr SECURITY_INFORMATION OWNER_SECURITY_INFORMATION = 0x00000001;
inline constexpr SECURITY_INFORMATION GROUP_SECURITY_INFORMATION = 0x00000002;
inline constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x00000004;
inline constexpr SECURITY_INFORMATION SACL_SECURITY_INFORMATION = 0x00000008;
inline constexpr SECURITY_INFORMATION LABEL_SECURITY_INFORMATION = 0x00000010;
inline constexpr SECURITY_INFORMATION UNPROTECTED_DACL_SECURITY_INFORMATION = 0x20000000;
inline constexpr SECURITY_INFORMATION PROTECTED_DACL_SECURITY_INFORMATION = 0x80000000;

// Files and folders (SE_FILE_OBJECT) only; other object types give
// ERROR_INVALID_PARAMETER. Links are followed. The result is a Win32 code:
// ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND for a missing object,
// ERROR_ACCESS_DENIED when the user may not change the list or the owner,
// ERROR_INVALID_ACL for a malformed list. Without the protected flag the
// entries given are kept together with those the file inherits.
DWORD SetNamedSecurityInfoW(LPWSTR objectName, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID owner,
                            PSID group, PACL dacl, PACL sacl);
// The same for the file or folder a handle of this process holds, whatever
// stands at its name by now: the list is kept for the entry under the name it
// has at the call. The handle needs WRITE_DAC to change the list and
// WRITE_OWNER to change the owner or group (ERROR_ACCESS_DENIED otherwise);
// ERROR_INVALID_HANDLE for a handle of another kind.
DWORD SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID owner, PSID group,
                      PACL dacl, PACL sacl);
// Gives a self-relative descriptor (freed with LocalFree) and pointers into it.
DWORD GetNamedSecurityInfoW(LPCWSTR objectName, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID* owner,
                            PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor);
// The same for the file or folder a handle of this process holds, whatever
// stands at its name by now; ERROR_INVALID_HANDLE for a handle of another kind.
DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID* owner, PSID* group,
                      PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor);

// Security descriptors as SDDL text ("O:BAG:BAD:(A;;0xb;;;WD)S:(ML;;NX;;;LW)"):
// owner, group, DACL and SACL with the flags P, AI, AR; entries of the types
// A, D and ML with the flags OI, CI, NP, IO, ID; rights as numbers or the
// letters GA, GR, GW, GX, RC, SD, WD, WO, FA, FR, FW, FX, KA, KR, KW, KX, NR,
// NW, NX; SIDs as "S-1-..." or the two-letter names of the well-known ones
// (WD, BA, BU, SY, IU, AU, LS, NS, CO, AN, PS, LW, ME, MP, HI, SI).
inline constexpr DWORD SDDL_REVISION_1 = 1;
// The descriptor (self-relative, freed with LocalFree) and its size;
// ERROR_INVALID_PARAMETER for text that is no descriptor, ERROR_UNKNOWN_REVISION
// for another revision.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor, PULONG size);
// The parts named by `info` (OWNER_, GROUP_, DACL_, SACL_ or
// LABEL_SECURITY_INFORMATION) as text freed with LocalFree; well-known SIDs by
// their names, rights as letters where a name covers them exactly, else as
// hexadecimal numbers.
BOOL ConvertSecurityDescriptorToStringSecurityDescriptorW(PSECURITY_DESCRIPTOR descriptor, DWORD revision,
                                                          SECURITY_INFORMATION info, LPWSTR* text,
                                                          PULONG length);
// The size of a self-relative descriptor, 0 for one that is not valid.
DWORD GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR descriptor);
BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor);
