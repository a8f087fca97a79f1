// The registry calls on keys opened in a transaction, which the calls of any
// key hand over: each answers nothing for a handle that is not transacted.
#pragma once

#include <optional>
#include <string_view>

#include <winsim/registry.h>

namespace winsim::registry {

bool IsTransactedKey(HKEY key);
std::optional<LSTATUS> SetTransactedValue(HKEY key, std::wstring_view name, DWORD type, const BYTE* data,
                                          DWORD size);
std::optional<LSTATUS> DeleteTransactedValue(HKEY key, std::wstring_view name);
std::optional<LSTATUS> QueryTransactedValue(HKEY key, std::wstring_view name, LPDWORD type, LPBYTE data,
                                            LPDWORD size);

}  // namespace winsim::registry
