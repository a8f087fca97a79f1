// Files a standard user made, as tests plant them: the machine records every
// file as made by the administrators unless told otherwise.
#pragma once

#include <string>

#include <winsim/types.h>

namespace winsim::testing {

// Makes the machine's standard user the owner of the file or folder at the
// Windows path `path`; the Windows error, ERROR_SUCCESS when it is done.
DWORD GiveToTheUser(const std::wstring& path);

}  // namespace winsim::testing
