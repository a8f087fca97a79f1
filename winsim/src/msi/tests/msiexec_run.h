// msiexec.exe run on the current machine as a program would start it, and
// whether the first demo package is installed.
#pragma once

#include <string>

#include <winsim/msi.h>
#include <winsim/process.h>
#include <winsim/sync.h>

#include "demo_packages.h"

// Runs msiexec.exe with the arguments; answers its full exit code, 0xFFFFFFFF when it cannot start.
inline DWORD Msiexec(const std::wstring& arguments) {
  std::wstring line = L"C:\\Windows\\System32\\msiexec.exe " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return 0xFFFFFFFF;
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  return code;
}

inline bool DemoInstalled() {
  DWORD chars = 0;
  return MsiGetProductInfoW(kDemo1, INSTALLPROPERTY_VERSIONSTRING, nullptr, &chars) == ERROR_SUCCESS;
}
