// Windows command lines: the process's own, and the rules by which Windows
// splits and joins them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <winsim/memory.h>
#include <winsim/types.h>

// The exact command line the parent passed (through winsim), or the process's
// arguments joined as Windows joins them when it was started from a host shell.
LPWSTR GetCommandLineW();
// Splits as the C runtime of Windows does (quotes, backslashes before quotes).
LPWSTR* CommandLineToArgvW(LPCWSTR cmdLine, int* numArgs);
// Frees with LocalFree (memory.h).

namespace winsim::cmdline {

std::vector<std::wstring> Split(std::wstring_view commandLine);
// Quotes an argument when it holds blanks, tabs or quotes (or is empty).
std::wstring Quote(std::wstring_view argument);
std::wstring Join(const std::vector<std::wstring>& arguments);
// The first token as Windows reads the program name: up to the closing quote,
// or up to the first blank. The rest of the line follows in `rest`.
std::wstring ProgramToken(std::wstring_view commandLine, std::wstring* rest = nullptr);

// Records this process's command line (at start-up of a program run through
// winsim, or by tests).
void SetProcessCommandLine(std::wstring commandLine);

}  // namespace winsim::cmdline
