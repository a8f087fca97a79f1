// Texts of the installation flow's log lines.
#pragma once

#include <string>

namespace TrelisInstaller {

// A module set or thread id as "0x%08x".
std::wstring Hex(unsigned value);

}  // namespace TrelisInstaller
