#include "update/VerifiedStart.h"

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/winpath.h>

#include <memory>
#include <optional>
#include <system_error>

#include "errors/ErrorText.h"
#include "fs/FolderHandle.h"
#include "fs/RestartDeletion.h"
#include "log/Log.h"
#include "proc/ProcUtil.h"
#include "update/HeldFile.h"
#include "update/SignatureCheck.h"

namespace TrelisInstaller {
namespace {

constexpr DWORD kEnglish = 1033;

// The program `name` of `folder` fails the check: it is deleted through the folder (at the next restart,
// under a name it takes there, when it is held), never followed through a link.
void DeleteUnverified(const FSUtilBase::FolderHandle& folder, const std::wstring& name,
                      const std::wstring& program) {
  LOG_INST(Warning) << L"The program " << program << L" is not signed by the publisher; it is deleted";
  if (const DWORD error = folder.DeleteEntry(name);
      error != ERROR_SUCCESS && FSUtilBase::DeleteAtRestart(folder, name) != ERROR_SUCCESS) {
    LOG_INST(Error) << L"Cannot delete " << program << L": " << WinCommon::ErrorCodeToTextW(error, kEnglish);
  }
  SetLastError(static_cast<DWORD>(TRUST_E_NOSIGNATURE));
}

// Opens the program's folder from its drive's root without passing a link, holds the program itself (a link
// at its name is refused), checks it and starts it by its path while that path leads to the folder held.
template <typename Start>
bool StartHeld(const std::wstring& program, Start&& start) {
  std::optional<FSUtilBase::FolderHandle> folder;
  std::unique_ptr<HeldFile> held;
  const std::wstring name = winsim::winpath::FileName(program);
  try {
    folder = FSUtilBase::FolderHandle::Open(winsim::winpath::Parent(program));
    held = std::make_unique<HeldFile>(*folder, name);
  } catch (const FSUtilBase::FileLayerError& e) {
    LOG_INST(Error) << e.what();
    SetLastError(e.error());
    return false;
  } catch (const std::system_error& e) {
    LOG_INST(Error) << e.what();
    SetLastError(static_cast<DWORD>(e.code().value()));
    return false;
  }
  if (!CheckSignature(held->handle(), program, L"")) {
    held.reset();
    DeleteUnverified(*folder, name, program);
    return false;
  }
  if (!folder->StillAtPath()) {
    LOG_INST(Error) << L"The folder " << folder->path() << L" is no longer at its path";
    SetLastError(ERROR_STOPPED_ON_SYMLINK);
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
