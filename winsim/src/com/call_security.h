// The permissions of a class's AppID: "LaunchPermission" before a server is
// started for a caller, "AccessPermission" on every call a server takes.
#pragma once

#include <winsim/com.h>
#include <winsim/process.h>

namespace winsim::com::security {

inline constexpr DWORD COM_RIGHTS_EXECUTE = 0x1;
inline constexpr DWORD COM_RIGHTS_EXECUTE_LOCAL = 0x2;
inline constexpr DWORD COM_RIGHTS_ACTIVATE_LOCAL = 0x8;

// Whether `caller` holds `rights` under the descriptor in the AppID value
// `valueName` of the class (read from HKLM when `machineOnly`, else HKCR, in
// `view`, or in the first view that names an AppID when `view` is 0). The caller's SIDs are the machine's
// user, Everyone, Authenticated Users, Interactive, Users and, when elevated, Administrators. Without the
// value every caller of at least medium integrity may; a descriptor's mandatory label (no-execute-up) sets
// that level; a damaged descriptor lets nobody.
bool Allowed(const process::ProcessInfo& caller, REFCLSID clsid, const wchar_t* valueName, DWORD rights,
             bool machineOnly, REGSAM view);

}  // namespace winsim::com::security
