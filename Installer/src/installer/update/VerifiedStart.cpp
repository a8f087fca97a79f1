#include "update/VerifiedStart.h"

#include <winsim/errors.h>
#include <winsim/files.h>

#include <memory>
#include <system_error>

#include "errors/ErrorText.h"
#include "log/Log.h"
#include "proc/ProcUtil.h"
#include "update/HeldFile.h"
#include "update/SignatureCheck.h"

namespace TrelisInstaller {
namespace {

constexpr DWORD kEnglish = 1033;

void DeleteUnverified(const std::wstring& program) {
  LOG_INST(Warning) << L"The program " << program << L" is not signed by the publisher; it is deleted";
  if (!DeleteFileW(program.c_str()) && !MoveFileExW(program.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
    LOG_INST(Error) << L"Cannot delete " << program << L": "
                    << WinCommon::ErrorCodeToTextW(GetLastError(), kEnglish);
  }
  SetLastError(static_cast<DWORD>(TRUST_E_NOSIGNATURE));
}

template <typename Start>
bool StartHeld(const std::wstring& program, Start&& start) {
  std::unique_ptr<HeldFile> held;
  try {
    held = std::make_unique<HeldFile>(program);
  } catch (const std::system_error& e) {
    LOG_INST(Error) << e.what();
    SetLastError(static_cast<DWORD>(e.code().value()));
    return false;
  }
  if (!CheckSignature(held->handle(), program, L"")) {
    held.reset();
    DeleteUnverified(program);
    return false;
  }
  return start();
}

}  // namespace

bool StartVerified(const std::wstring& program, const std::wstring& arguments, bool inheritHandles) {
  return StartHeld(
      program, [&] { return CreateProcessNoWait(L"\"" + program + L"\" " + arguments, 0, inheritHandles); });
}

bool RunVerified(const std::wstring& program, const std::wstring& arguments, DWORD* exitCode) {
  return StartHeld(program, [&] {
    return CreateProcessWait(L"\"" + program + L"\" " + arguments, 0, INFINITE, false, exitCode);
  });
}

}  // namespace TrelisInstaller
