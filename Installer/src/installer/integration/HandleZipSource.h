// An archive member read through a file handle the caller opened and checked,
// so that the archive holds that very file whatever is put at its name later.
#pragma once

#include <zip.h>

#include <cstdint>

#include "fs/FileHandle.h"

namespace TrelisInstaller {

// A source of the first `size` bytes of `file` for `archive`; it owns the
// handle and closes it when libzip frees the source. Nothing (the handle
// closed) when libzip refuses the source.
zip_source_t* HandleZipSource(zip_t* archive, FSUtilBase::FileHandle file, std::uint64_t size);

}  // namespace TrelisInstaller
