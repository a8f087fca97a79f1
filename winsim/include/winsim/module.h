// Modules of the running process: the executable's Windows path.
#pragma once

#include <winsim/types.h>

// The executable's Windows path (through Z: when it lies outside the drives).
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
HMODULE GetModuleHandleW(LPCWSTR moduleName);
HMODULE GetModuleHandleA(LPCSTR moduleName);
