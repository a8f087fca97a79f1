// SIDs as "S-1-..." texts, the form in which the machine stores them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <winsim/security.h>

namespace winsim::security {

std::wstring SidToText(const SID* sid);
// The SID's bytes, or nothing for a malformed text.
std::optional<std::vector<BYTE>> SidFromText(std::wstring_view text);

}  // namespace winsim::security
