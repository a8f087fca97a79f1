// Where the COM tests put a copy of the built installer on the machine.
#pragma once

namespace installer_test {

inline constexpr wchar_t kCopy[] = L"C:\\Program Files (x86)\\Quorvel Test\\Quorvel20.exe";

}  // namespace installer_test
