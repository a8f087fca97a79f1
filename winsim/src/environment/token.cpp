// Access tokens of this process and the environment blocks of their users.
#include "environment_internal.h"

#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/machine.h>

#include <cwchar>
#include <memory>
#include <mutex>
#include <set>

namespace {

class Token : public winsim::KernelObject {
 public:
  explicit Token(DWORD access) : access_(access) {}
  DWORD access() const { return access_; }

 private:
  DWORD access_;
};

std::mutex g_blocksMutex;
std::set<const void*>& Blocks() {
  static std::set<const void*> blocks;
  return blocks;
}

}  // namespace

using namespace winsim::env;

BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token) {
  if (!token) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *token = nullptr;
  if (process != GetCurrentProcess() && !winsim::handles::Find(process)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (auto code = InjectedFailure("OpenProcessToken", ERROR_ACCESS_DENIED)) {
    SetLastError(*code);
    return FALSE;
  }
  *token = winsim::handles::Insert(std::make_shared<Token>(desiredAccess));
  return TRUE;
}

BOOL GetTokenInformation(HANDLE tokenHandle, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD length,
                         PDWORD returnLength) {
  const auto token = winsim::handles::Get<Token>(tokenHandle);
  if (!token) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!(token->access() & TOKEN_QUERY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const bool elevated = winsim::Machine::Current().IsAdmin();
  DWORD value = 0;
  switch (infoClass) {
    case TokenElevation:
      value = elevated ? 1 : 0;
      break;
    case TokenElevationType:
      value = elevated ? TokenElevationTypeFull : TokenElevationTypeLimited;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  if (returnLength) *returnLength = sizeof(DWORD);
  if (!info || length < sizeof(DWORD)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  *static_cast<DWORD*>(info) = value;
  return TRUE;
}

BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit) {
  if (!environment) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *environment = nullptr;
  if (token && !winsim::handles::Get<Token>(token)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (auto code = InjectedFailure("CreateEnvironmentBlock", ERROR_ACCESS_DENIED)) {
    SetLastError(*code);
    return FALSE;
  }
  Variables variables = inherit ? ProcessEnvironment() : Variables{};
  for (auto& v : MachineEnvironment(token ? Account::User : Account::System))
    Put(variables, v.name, std::move(v.value));
  const std::vector<wchar_t> block = ToBlock(variables);
  auto copy = std::make_unique<wchar_t[]>(block.size());
  std::wmemcpy(copy.get(), block.data(), block.size());
  std::lock_guard lock(g_blocksMutex);
  Blocks().insert(copy.get());
  *environment = copy.release();
  return TRUE;
}

BOOL DestroyEnvironmentBlock(LPVOID environment) {
  std::lock_guard lock(g_blocksMutex);
  if (!environment || !Blocks().erase(environment)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  delete[] static_cast<wchar_t*>(environment);
  return TRUE;
}
