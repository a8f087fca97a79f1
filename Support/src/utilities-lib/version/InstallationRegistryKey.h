// The product's registry keys: the product key under which every product
// value lives (under HKLM or HKCU, in the view each caller chooses) and the
// installation record below it (under HKLM: the install folder and one value
// per installed module).
#pragma once

#include <string>

// "Software\Quorvel 20".
std::wstring GetProductRegistryKey();
// "Software\Quorvel 20\Installation".
std::wstring GetInstallationRegistryKey();
