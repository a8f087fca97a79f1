// The English system message table.
#pragma once

#include <optional>
#include <string_view>

#include <winsim/types.h>

namespace winsim::errortext {

// The text of a code (without its closing CR LF), or nothing when the system
// has no message for it on this machine.
std::optional<std::string_view> FindSystemMessage(DWORD code);

}  // namespace winsim::errortext
