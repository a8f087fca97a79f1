#include "security/GrantEveryoneAccess.h"

#include <memory>
#include <new>
#include <vector>

#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/security.h>
#include <winsim/winpath.h>

namespace {

// Read and write of data, attributes and extended attributes, READ_CONTROL and
// SYNCHRONIZE; no DELETE, WRITE_DAC, WRITE_OWNER or execute. Full control would
// let any user take over a file that the elevated installer reads back.
constexpr ACCESS_MASK kSharedFileRights = 0x00120089 | 0x00120116;

// True when the path passes through a link or junction below the common
// application data folder (below the drive root for a path outside it), the
// last component included. Those folders are open to every user, who could
// link them to system folders.
bool PassesThroughLink(const std::wstring& path) {
  wchar_t common[MAX_PATH] = {};
  const bool inCommon =
      SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common)) &&
      winsim::winpath::IsWithin(path, common);
  for (std::wstring current = winsim::winpath::Normalize(path);;) {
    const std::wstring parent = winsim::winpath::Parent(current);
    if (parent.empty() || parent == current || (inCommon && winsim::winpath::Equal(current, common)))
      return false;
    const DWORD attributes = GetFileAttributesW(current.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    current = parent;
  }
}

}  // namespace

void GrantEveryoneAccess(const std::wstring& path) {
  // A missing file is left alone, and so is the caller's last error.
  const DWORD lastError = GetLastError();
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    SetLastError(lastError);
    return;
  }
  // The list is applied by name: a link planted in a shared folder must not
  // hand another file to Everyone.
  if (PassesThroughLink(path)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return;
  }

  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID sid = nullptr;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &sid))
    throw std::bad_alloc();
  const std::unique_ptr<void, PVOID (*)(PSID)> everyone(sid, &FreeSid);
  const DWORD aclSize = sizeof(ACL) + sizeof(ACE_HEADER) + sizeof(ACCESS_MASK) + GetLengthSid(everyone.get());
  std::vector<DWORD> buffer((aclSize + sizeof(DWORD) - 1) / sizeof(DWORD));
  auto* acl = reinterpret_cast<PACL>(buffer.data());
  InitializeAcl(acl, aclSize, ACL_REVISION);
  AddAccessAllowedAce(acl, ACL_REVISION, kSharedFileRights, everyone.get());

  std::wstring name = path;
  SetLastError(SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                     nullptr, acl, nullptr));
}
