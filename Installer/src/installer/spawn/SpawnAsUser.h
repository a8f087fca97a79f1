// Starts a program as the desktop's ordinary user rather than as this
// elevated installer: the desktop shell, which runs with the user's rights,
// is asked to start it through its automation objects.
#pragma once

#include <string>

#include <winsim/shell.h>

class SpawnAsUser {
 public:
  // Starts `file` (a full path, passed as it is) with `parameters` (possibly
  // empty, passed unchanged). True when the shell accepted the request; false
  // when no desktop shell can be reached or a standard exception was caught.
  // A failed COM call is thrown as _com_error, which the caller must catch.
  static bool Execute(const std::wstring& file, const std::wstring& parameters);

 private:
  static bool _ShellExecuteOnDesktop(const std::wstring& file, const std::wstring& parameters,
                                     const std::wstring& directory, const std::wstring& operation);
  static bool _GetDesktopFolderView(IShellFolderViewDualPtr& folderView);
  static bool _FindDesktopShellView(IShellViewPtr& view);
};
