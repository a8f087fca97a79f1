/*
 * Asks the process's own token for its elevation state, closing the token before the answer is
 * judged so that a failed query releases it too.
 */
#include "security/Elevation.h"

#include <winsim/environment.h>
#include <winsim/handles.h>

bool IsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool known = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  CloseHandle(token);
  return known && elevation.TokenIsElevated != 0;
}
