// Activation of local-server classes for CoGetClassObject and the elevation
// moniker.
#pragma once

#include <winsim/com.h>

namespace winsim::com {

// The class object of a local server: the running one for callers of this
// elevation (or an elevated one when `elevate`), else a server started from
// the class's registration.
HRESULT GetLocalClassObject(REFCLSID clsid, DWORD clsContext, bool elevate, REFIID iid, void** object);

// A time of machine.json in milliseconds (0 to one hour), else `fallback`.
DWORD MillisecondsSetting(const char* name, DWORD fallback);

}  // namespace winsim::com
