// The ending of a call that fails with a Win32 code.
#pragma once

#include <winsim/errors.h>

namespace winsim {

// Sets `code` as the thread's last error and answers FALSE, as the call does.
inline BOOL FailWith(DWORD code) {
  SetLastError(code);
  return FALSE;
}

}  // namespace winsim
