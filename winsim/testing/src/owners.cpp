/*
 * Makes the current machine's user the owner of a file or folder and returns a Win32 error code, 0
 * on success.
 */
#include "winsim/testing/owners.h"

#include <winsim/errors.h>
#include <winsim/machine.h>
#include <winsim/memory.h>
#include <winsim/security.h>

namespace winsim::testing {

DWORD GiveToTheUser(const std::wstring& path) {
  PSID user = nullptr;
  if (!ConvertStringSidToSidW(Machine::Current().UserSid().c_str(), &user)) return GetLastError();
  // A copy, because the call takes a writable name.
  std::wstring name = path;
  const DWORD error = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, user,
                                            nullptr, nullptr, nullptr);
  LocalFree(user);
  return error;
}

}  // namespace winsim::testing
