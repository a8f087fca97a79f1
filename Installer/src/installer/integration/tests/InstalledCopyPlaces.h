// Where the installed copy of the installer lives, and the registry key that lets it run elevated.
#pragma once

namespace TrelisInstaller {

inline constexpr const wchar_t* kCopy = L"C:\\ProgramData\\Quorvel 20\\Installation\\Quorvel20.exe";
inline constexpr const wchar_t* kElevation = L"CLSID\\{6F2A94C1-3B7D-4E58-9A1C-52D80B7E43A6}\\Elevation";

}  // namespace TrelisInstaller
