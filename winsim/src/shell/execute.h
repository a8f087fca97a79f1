// Starting a program, document or URL the way the shell does.
#pragma once

#include <optional>
#include <string>

#include <winsim/types.h>

namespace winsim::shell {

struct ExecuteRequest {
  std::wstring verb;  // empty: "open"
  std::wstring file;
  std::wstring parameters;
  std::wstring directory;  // empty: the caller's folder
  std::optional<DWORD> parentPid;
  std::optional<bool> elevated;
};

// The started process, or null with a Win32 error in `error`.
HANDLE Execute(const ExecuteRequest& request, DWORD& error);

// The process id of the running desktop shell.
std::optional<DWORD> DesktopShellProcess();

}  // namespace winsim::shell
