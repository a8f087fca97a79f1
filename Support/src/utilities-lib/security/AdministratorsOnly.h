// Files that the elevated installer writes and later trusts (the saved
// update-service reply): only SYSTEM and the administrators may change them,
// the users may read them.
#pragma once

#include <string>

#include <winsim/types.h>

// Makes the administrators the owner of the file or folder a handle opened
// with WRITE_DAC and WRITE_OWNER holds, whatever stands at its name by now,
// and gives it a protected list: SYSTEM and the administrators full control,
// the users read. False with the last error set when the list cannot be
// applied.
bool RestrictToAdministrators(HANDLE file);
// True when the file's owner is SYSTEM or the administrators and its own
// (protected) list lets nobody else write, delete or re-permission it. A file
// that only inherits its list, a missing list (every right for everyone) or a
// link gives false.
bool OnlyAdministratorsCanChange(const std::wstring& path);
// The same for the file a handle opened with READ_CONTROL holds, whatever
// stands at its name by now.
bool OnlyAdministratorsCanChange(HANDLE file);
// True when the file or folder the handle holds is owned by SYSTEM or the
// administrators, whatever stands at its name by now.
bool OwnedByAdministratorsOrSystem(HANDLE file);
