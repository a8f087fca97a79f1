#include "security/GrantEveryoneAccess.h"

#include <memory>
#include <new>
#include <vector>

#include <winsim/errors.h>
#include <winsim/security.h>

namespace {

// Read and write of data, attributes and extended attributes, READ_CONTROL and
// SYNCHRONIZE; no DELETE, WRITE_DAC, WRITE_OWNER or execute. Full control would
// let any user take over a file that the elevated installer reads back.
constexpr ACCESS_MASK kSharedFileRights = 0x00120089 | 0x00120116;

// The list: one protected entry for Everyone.
class SharedFileList {
 public:
  SharedFileList() {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID sid = nullptr;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &sid))
      throw std::bad_alloc();
    const std::unique_ptr<void, PVOID (*)(PSID)> everyone(sid, &FreeSid);
    const DWORD aclSize =
        sizeof(ACL) + sizeof(ACE_HEADER) + sizeof(ACCESS_MASK) + GetLengthSid(everyone.get());
    buffer_.resize((aclSize + sizeof(DWORD) - 1) / sizeof(DWORD));
    InitializeAcl(get(), aclSize, ACL_REVISION);
    AddAccessAllowedAce(get(), ACL_REVISION, kSharedFileRights, everyone.get());
  }
  PACL get() { return reinterpret_cast<PACL>(buffer_.data()); }

 private:
  std::vector<DWORD> buffer_;
};

constexpr SECURITY_INFORMATION kProtectedList =
    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;

}  // namespace

bool GrantEveryoneAccess(HANDLE file) {
  SharedFileList list;
  const DWORD error =
      SetSecurityInfo(file, SE_FILE_OBJECT, kProtectedList, nullptr, nullptr, list.get(), nullptr);
  SetLastError(error);
  return error == ERROR_SUCCESS;
}
