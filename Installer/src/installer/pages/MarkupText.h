// Text that goes into a page's markup: whatever comes from outside (paths,
// server texts, disk names) is escaped, so that it shows as text and never
// as markup; the catalogue's own markup is inserted as it is.
#pragma once

#include <string>
#include <string_view>

namespace TrelisInstaller {

// "&", "<", ">", '"' and "'" as character references.
std::wstring EscapeMarkup(std::wstring_view text);

}  // namespace TrelisInstaller
