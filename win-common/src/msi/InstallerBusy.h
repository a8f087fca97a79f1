// Waiting for another Windows Installer run. One install runs at a time on a
// machine: while another run holds the machine-wide mutex
// "Global\_MSIExecute", an install, change or removal is refused with
// ERROR_INSTALL_ALREADY_RUNNING (1618). A call refused so is made again once
// that run ended, within a bound.
#pragma once

#include <functional>

#include <winsim/types.h>

namespace WinCommon {

inline constexpr DWORD kInstallAlreadyRunning = 1618;  // ERROR_INSTALL_ALREADY_RUNNING
// How long a call waits in all for another Windows Installer run to end.
inline constexpr DWORD kInstallerBusyLimit = 5 * 60 * 1000;

// The bound a call waits with: kInstallerBusyLimit, unless the machine sets
// a shorter one.
DWORD InstallerBusyLimit();

// Makes `call` (which answers a Windows Installer result) and, while it
// answers 1618, makes it again after the other run ended, with a back-off of
// 0.5 s doubling up to 8 s between tries, until `busyLimit` ms have passed
// since the first call or `stopped` (when given) answers true between tries.
// Answers the last result; what `call` throws passes to the caller.
DWORD CallWhileInstallerBusy(const std::function<DWORD()>& call, DWORD busyLimit,
                             const std::function<bool()>& stopped = {});

}  // namespace WinCommon
