// Where the crash tests put the probe program on the machine, and the dump it writes beside itself.
#pragma once

inline constexpr wchar_t kProbe[] = L"C:\\probe\\crash_probe.exe";
inline constexpr wchar_t kDump[] = L"C:\\probe\\Quorvel20.v.20.0.10.3187.crash.dmp";
