// An archive that libzip writes through the folder handle it was given: the
// whole archive goes to a new file made relative to that folder (never
// through a link), which takes the archive's name there when libzip closes
// the archive, replacing what stood at it; a link at the name is replaced,
// never written through.
#pragma once

#include <zip.h>

#include <string>

#include "fs/FolderHandle.h"

namespace TrelisInstaller {

// The source of a new, empty archive `name` in `folder`, which the source
// keeps until libzip frees it; null with `error` set when libzip refuses it.
zip_source_t* FolderZipTarget(FSUtilBase::FolderHandle folder, const std::wstring& name, zip_error_t* error);

}  // namespace TrelisInstaller
