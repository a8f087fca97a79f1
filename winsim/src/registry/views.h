// Where a key seen through the 32-bit view of a 64-bit machine is stored.
//
// Follows 64-bit Windows 10: HKLM\SOFTWARE is redirected to
// HKLM\SOFTWARE\WOW6432Node except for its shared subkeys (Classes, Clients,
// Policies, RegisteredApplications, parts of Microsoft\...); below the
// Classes keys of HKLM and of each user, the COM subkeys (CLSID, AppID,
// Interface, DirectShow, Media Type, MediaFoundation) go to Wow6432Node.
// Everything else (SYSTEM, HKCU\Software, ...) is shared.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace winsim::registry {

using Path = std::vector<std::wstring>;

// The components of a key path; empty components (doubled or trailing "\") are skipped.
Path SplitPath(std::wstring_view path);
std::wstring JoinPath(const Path& path);

// The stored path below HKEY_LOCAL_MACHINE / HKEY_USERS of a path in the 32-bit view.
Path MachinePath32(const Path& logical);
Path UsersPath32(const Path& logical);

}  // namespace winsim::registry
