// The argument text that one process of the self-update chain hands to the
// next: switches of the chain's own steps are taken out of it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace TrelisInstaller {

// `args` without every whole token equal to one of `switches` (letter case
// ignored), with the blanks around each removed token closed up to one and
// blanks, tabs, carriage returns and line feeds trimmed at both ends. A token
// is a run of characters up to a blank or tab outside double quotes, so a
// switch text inside a quoted value or inside a longer word stays.
std::wstring RemoveSwitches(const std::wstring& args, std::initializer_list<std::wstring_view> switches);

}  // namespace TrelisInstaller
