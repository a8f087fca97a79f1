// Pieces of the registry calls that the calls on transacted keys share.
#pragma once

#include <string>

#include <winsim/registry.h>

namespace winsim::registry {

// Hands out data as RegQueryValueExW does: a size query without a buffer,
// ERROR_MORE_DATA with the size needed when the buffer is too small.
LSTATUS CopyData(const std::string& bytes, LPBYTE data, LPDWORD size);
// What a key handle opened for `sam` allows, generic rights mapped.
ACCESS_MASK NormalizeAccess(REGSAM sam);

}  // namespace winsim::registry
