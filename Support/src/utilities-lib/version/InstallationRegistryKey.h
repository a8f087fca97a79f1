// The registry key of the installation record (under HKLM): the install
// folder and one value per installed module.
#pragma once

#include <string>

// "Software\Quorvel 20\Installation".
std::wstring GetInstallationRegistryKey();
