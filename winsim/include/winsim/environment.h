// The process environment, access tokens and the environment blocks of their
// users, and the shell's special folders and the system folders.
//
// The machine's environment is built from machine.json (user, architecture)
// and can be overridden there: "/environment" is an object of NAME: value
// (an empty value removes the variable). The process starts with a copy of it plus the
// host's WINSIM_* variables; nothing else of the host environment leaks in.
// Special folders follow the machine's environment, not the process's copy.
#pragma once

#include <winsim/types.h>

// Process environment. Names are compared without regard to case.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);
// NAME=value\0...\0\0, sorted by name; freed with FreeEnvironmentStringsW.
LPWSTR GetEnvironmentStringsW();
BOOL FreeEnvironmentStringsW(LPWSTR block);

// Access tokens.
inline constexpr DWORD TOKEN_ASSIGN_PRIMARY = 0x0001;
inline constexpr DWORD TOKEN_DUPLICATE = 0x0002;
inline constexpr DWORD TOKEN_IMPERSONATE = 0x0004;
inline constexpr DWORD TOKEN_QUERY = 0x0008;
inline constexpr DWORD TOKEN_QUERY_SOURCE = 0x0010;
inline constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
inline constexpr DWORD TOKEN_ADJUST_GROUPS = 0x0040;
inline constexpr DWORD TOKEN_ADJUST_DEFAULT = 0x0080;
inline constexpr DWORD TOKEN_ADJUST_SESSIONID = 0x0100;
inline constexpr DWORD TOKEN_ALL_ACCESS = 0xF01FF;

enum TOKEN_INFORMATION_CLASS {
  TokenUser = 1,
  TokenElevationType = 18,
  TokenElevation = 20,
};
enum TOKEN_ELEVATION_TYPE {
  TokenElevationTypeDefault = 1,
  TokenElevationTypeFull = 2,
  TokenElevationTypeLimited = 3,
};
struct TOKEN_ELEVATION {
  DWORD TokenIsElevated;
};

// Tokens of the current process (GetCurrentProcess()) for the machine's user.
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token);
// TokenElevation and TokenElevationType (elevated when machine.json's user is
// an administrator); other classes fail with ERROR_INVALID_PARAMETER.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD length,
                         PDWORD returnLength);

// A fresh environment block of the token's user (of the system when there is
// no token), built from the machine as a new logon would see it; `inherit`
// adds the variables of the current process that the block lacks.
BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit);
BOOL DestroyEnvironmentBlock(LPVOID environment);

// Special folders.
inline constexpr int CSIDL_DESKTOP = 0x0000;
inline constexpr int CSIDL_PROGRAMS = 0x0002;
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_MYDOCUMENTS = CSIDL_PERSONAL;
inline constexpr int CSIDL_STARTUP = 0x0007;
inline constexpr int CSIDL_STARTMENU = 0x000B;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_COMMON_STARTMENU = 0x0016;
inline constexpr int CSIDL_COMMON_PROGRAMS = 0x0017;
inline constexpr int CSIDL_COMMON_STARTUP = 0x0018;
inline constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 0x0019;
inline constexpr int CSIDL_APPDATA = 0x001A;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
inline constexpr int CSIDL_COMMON_APPDATA = 0x0023;
inline constexpr int CSIDL_WINDOWS = 0x0024;
inline constexpr int CSIDL_SYSTEM = 0x0025;
inline constexpr int CSIDL_PROGRAM_FILES = 0x0026;
inline constexpr int CSIDL_PROFILE = 0x0028;
inline constexpr int CSIDL_SYSTEMX86 = 0x0029;
inline constexpr int CSIDL_PROGRAM_FILESX86 = 0x002A;
inline constexpr int CSIDL_PROGRAM_FILES_COMMON = 0x002B;
inline constexpr int CSIDL_PROGRAM_FILES_COMMONX86 = 0x002C;
inline constexpr int CSIDL_COMMON_DOCUMENTS = 0x002E;
inline constexpr int CSIDL_FLAG_DONT_VERIFY = 0x4000;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;
inline constexpr int CSIDL_FLAG_MASK = 0xFF00;

inline constexpr DWORD SHGFP_TYPE_CURRENT = 0;
inline constexpr DWORD SHGFP_TYPE_DEFAULT = 1;

// The folder's path (MAX_PATH characters) without a final backslash.
// CSIDL_FLAG_CREATE creates a missing folder. An unknown id gives E_INVALIDARG;
// machine.json's "/failures/SHGetFolderPathW" (a list of ids) gives E_FAIL.
HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
// As SHGetFolderPathW; FALSE on failure ("/failures/SHGetSpecialFolderPathW").
BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int folder, BOOL create);

// System folders: the length without terminator, or the size needed with the
// terminator when the buffer is too small; 0 on failure.
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
UINT GetSystemWindowsDirectoryW(LPWSTR buffer, UINT size);
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
// SysWOW64 on a 64-bit machine; ERROR_CALL_NOT_IMPLEMENTED on a 32-bit one.
UINT GetSystemWow64DirectoryW(LPWSTR buffer, UINT size);
// The process's TMP, else TEMP, else USERPROFILE, else the Windows folder,
// ending with a backslash.
DWORD GetTempPathW(DWORD size, LPWSTR buffer);
