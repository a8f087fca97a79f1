// ShellExecuteExW and ShellExecuteW: the caller starts the program itself,
// with its own elevation unless it asks for "runas".
#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/machine.h>
#include <winsim/shell.h>
#include <winsim/text.h>

#include "execute.h"

namespace {

// Callers of ShellExecuteW take a value above 32 as success, so this must stay above it.
constexpr ULONG_PTR kStarted = 42;

// Several errors share one code, so the exact error is left to GetLastError. An unlisted error
// gives 0, which callers still read as failure.
ULONG_PTR ResultCodeOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
      return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED:
    case ERROR_CANCELLED:
      return SE_ERR_ACCESSDENIED;
    case ERROR_NO_ASSOCIATION:
      return SE_ERR_NOASSOC;
    default:
      return 0;
  }
}

std::wstring TextOf(LPCWSTR text) {
  return text ? std::wstring(text) : std::wstring();
}

}  // namespace

BOOL ShellExecuteExW(LPSHELLEXECUTEINFOW info) {
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Cleared first, so that a failed call, or one that did not ask for the handle, leaves null here
  // and not an old value.
  info->hProcess = nullptr;
  winsim::shell::ExecuteRequest request;
  request.verb = TextOf(info->lpVerb);
  request.file = TextOf(info->lpFile);
  request.parameters = TextOf(info->lpParameters);
  request.directory = TextOf(info->lpDirectory);
  DWORD error = ERROR_SUCCESS;
  HANDLE process = nullptr;
  if (winsim::EqualsNoCase(request.verb, L"runas")) {
    // Elevation needs an administrator's consent; a standard user has none to give.
    if (!winsim::Machine::Current().IsAdmin()) error = ERROR_CANCELLED;
    request.elevated = true;
  }
  // A refused "runas" skips this, so process stays null and the failure path reports
  // ERROR_CANCELLED, with SE_ERR_ACCESSDENIED in hInstApp.
  if (error == ERROR_SUCCESS) process = winsim::shell::Execute(request, error);
  if (!process) {
    info->hInstApp = reinterpret_cast<HINSTANCE>(ResultCodeOf(error));
    SetLastError(error);
    return FALSE;
  }
  info->hInstApp = reinterpret_cast<HINSTANCE>(kStarted);
  // The handle passes to the caller only on request; closing it otherwise does not end the
  // program.
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
    info->hProcess = process;
  else
    CloseHandle(process);
  return TRUE;
}

HINSTANCE ShellExecuteW(HWND window, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT show) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.hwnd = window;
  info.lpVerb = operation;
  info.lpFile = file;
  info.lpParameters = parameters;
  info.lpDirectory = directory;
  info.nShow = show;
  // The result can be dropped because hInstApp is set on success and failure alike. With fMask 0
  // the process handle is closed inside, so none leaks.
  ShellExecuteExW(&info);
  return info.hInstApp;
}
