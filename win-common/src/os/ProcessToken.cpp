/*
 * Opens and closes the current process's access token; the caller owns the handle in between.
 */
#include "os/ProcessToken.h"

#include <winsim/environment.h>
#include <winsim/handles.h>

namespace WinCommon {

HANDLE OpenCurrentProcessToken() {
  HANDLE token = nullptr;
  // GetCurrentProcess gives a pseudo handle, which needs no closing.
  return OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token) ? token : nullptr;
}

void CloseTokenHandle(HANDLE token) {
  if (token) CloseHandle(token);
}

}  // namespace WinCommon
