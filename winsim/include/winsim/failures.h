// Calls made to fail on purpose through machine.json "/failures/<call>".
#pragma once

#include <optional>
#include <string_view>

#include <winsim/types.h>

namespace winsim {

// The code a call must fail with: the member's number, or `code` for true;
// nothing when the member is absent, false or 0.
std::optional<DWORD> InjectedFailure(std::string_view call, DWORD code);

}  // namespace winsim
