// The texts that the flows give to analytics and to the user for a Windows
// Installer failure.
#pragma once

#include <string>

#include <winsim/types.h>

namespace MSIInstaller {
class MsiCustomError;
}

namespace TrelisInstaller {

// `format` ("MSI Error %d: " or "MSI Warning %d: ") with the code, followed
// by the system's text of the code in `language` (the code in decimal when
// the system has none).
std::wstring MsiCodeText(const std::wstring& format, int code, DWORD language);

// The user's text of a custom error: its message of the error table, else
// the exception's text; a full disk names the drive of `path`.
std::wstring CustomErrorMessage(const MSIInstaller::MsiCustomError& e, const std::wstring& path);

}  // namespace TrelisInstaller
