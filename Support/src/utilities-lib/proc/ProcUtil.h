// The process toolbox: starting programs with or without waiting, finding and
// terminating processes by executable name (optionally only those under a
// product folder, or with a module loaded from there), image paths and
// command lines of processes, restarting the Windows shell, and whether this
// 32-bit program runs on 64-bit Windows. No function throws: failures fold
// into the result and are logged on the "util" channel.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <winsim/types.h>

// Starts the command line and waits for it at most `timeout` milliseconds
// (INFINITE allowed). The exit code, when asked for, is STILL_ACTIVE after a
// time-out (the process keeps running). Answers whether the start succeeded;
// after a failed start the last error says why.
bool CreateProcessWait(const std::wstring& commandLine, DWORD creationFlags, DWORD timeout,
                       bool inheritHandles, DWORD* exitCode = nullptr);
bool CreateProcessNoWait(const std::wstring& commandLine, DWORD creationFlags, bool inheritHandles);

// Processes whose executable name equals `name` (compared without regard to
// case), and with a folder only those whose image path contains "\<folder>\".
// With `checkOnly`: true at the first one, nothing terminated. Otherwise each
// is terminated with exit code ERROR_PROCESS_ABORTED (1067), and the answer
// is whether all of them were.
// False when the process list cannot be read.
bool TerminateProcessesByName(const std::wstring& name, bool checkOnly,
                              const std::optional<std::wstring>& folder = std::nullopt);
// Whether such a process runs; with a folder and `checkModules`, one that has
// a module of `modules` loaded from under the folder.
bool FindProcessesByName(const std::wstring& name, const std::vector<std::wstring>& modules,
                         const std::optional<std::wstring>& folder = std::nullopt, bool checkModules = false);
std::set<DWORD> GetProcessIdsByName(const std::wstring& name);
// Adds process id -> command line for the processes named exactly `name`.
void GetProcessesCommandLines(const std::wstring& name, std::map<DWORD, std::wstring>& commandLines,
                              const std::optional<std::wstring>& folder = std::nullopt);
std::wstring GetProcessCommandLine(DWORD processId);
std::wstring GetProcessImagePath(DWORD processId);
// Whether a process with that id was found and terminated (exit code 1067).
bool KillProcessById(DWORD processId);
// Starts the Windows shell when it is not running.
void RestartExplorer();
bool Is64BitOS();
