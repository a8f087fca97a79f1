// SetFileInformationByHandle's FileRenameInfo: the entry a handle holds
// renamed where it is, never through its name resolved again.
#pragma once

#include <winsim/handle_files.h>

#include "file_object.h"

namespace winsim::files::detail {

// Renames the entry `file` holds as `info` asks (`size` bytes of it); false
// with the last error set when it stays.
BOOL RenameHeld(FileObject& file, const FILE_RENAME_INFO& info, DWORD size);

}  // namespace winsim::files::detail
