// The shell link class (CLSID_ShellLink) of the shell's in-process objects.
#pragma once

#include <winsim/com.h>

namespace winsim::shell {

HRESULT CreateShellLink(IUnknown* outer, REFIID iid, void** object);

}  // namespace winsim::shell
