// Access to values as the registry stores them (strings as UTF-16LE bytes),
// for readers and writers of registry files, which carry those bytes as they are.
#pragma once

#include <string_view>
#include <vector>

#include <winsim/registry.h>

#include "store.h"

namespace winsim::registry {

// The values of an open key in enumeration order (needs KEY_QUERY_VALUE).
LSTATUS ReadStoredValues(HKEY key, std::vector<StoredValue>& values);
// Writes a value's stored bytes unchanged (needs KEY_SET_VALUE).
LSTATUS WriteStoredValue(HKEY key, std::wstring_view name, DWORD type, std::string_view data);

}  // namespace winsim::registry
