// Upgrade codes of the product's packages, written out so that the tests do not take them from the code
// under test.
#pragma once

namespace TrelisInstaller {

inline constexpr wchar_t kMainX64[] = L"{F962586D-284E-48D5-BB48-0B3156CC7837}";
inline constexpr wchar_t kMainX86[] = L"{1C37F4D5-BC79-4CD3-861C-2F90B65F8656}";

}  // namespace TrelisInstaller
