// What the registry says about a class for out-of-process activation.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <winsim/com.h>

namespace winsim::com::registry {

// The registry views to look in for a context: the one that
// CLSCTX_ACTIVATE_64_BIT_SERVER or _32_BIT_SERVER names, else this 32-bit
// process's own view first, then the other.
std::vector<REGSAM> ViewsOf(DWORD clsContext);

// A value of a class key ("CLSID\\{...}" + `subkey`): from HKCR (the user's
// classes over the machine's) for a standard caller, from HKLM only for an
// elevated one. Strings are bounded; REG_EXPAND_SZ text is expanded.
std::optional<std::wstring> ClassString(REFCLSID clsid, const std::wstring& subkey, const wchar_t* name,
                                        bool elevated, REGSAM view);
std::optional<DWORD> ClassDword(REFCLSID clsid, const std::wstring& subkey, const wchar_t* name,
                                bool elevated, REGSAM view);
// A binary value of "AppID\\{...}" (at most 64 KB), same roots.
std::optional<std::vector<BYTE>> AppIdBinary(const std::wstring& appId, const wchar_t* name, bool elevated,
                                             REGSAM view);

// A string value of "AppID\\{...}", same roots.
std::optional<std::wstring> AppIdString(const std::wstring& appId, const wchar_t* name, bool elevated,
                                        REGSAM view);

std::wstring GuidText(REFGUID guid);

}  // namespace winsim::com::registry
