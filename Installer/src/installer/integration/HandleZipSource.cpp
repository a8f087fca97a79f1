#include "integration/HandleZipSource.h"

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/zip_library.h>

#include <algorithm>
#include <memory>

namespace TrelisInstaller {
namespace {

using winsim::resource::Zip;

struct Source {
  Source(FSUtilBase::FileHandle handle, std::uint64_t bytes) : file(std::move(handle)), size(bytes) {}
  FSUtilBase::FileHandle file;
  std::uint64_t size;
  std::uint64_t read = 0;
  zip_error_t error{};
};

zip_int64_t Fail(Source& source) {
  Zip().error_set(&source.error, ZIP_ER_READ, static_cast<int>(GetLastError()));
  return -1;
}

zip_int64_t Serve(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& source = *static_cast<Source*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN: {
      source.read = 0;
      LARGE_INTEGER start{};
      return SetFilePointerEx(source.file.get(), start, nullptr, FILE_BEGIN) ? 0 : Fail(source);
    }
    case ZIP_SOURCE_READ: {
      // A file that grew since it was checked is read only up to its checked size.
      const auto wanted =
          static_cast<DWORD>(std::min<std::uint64_t>({length, source.size - source.read, 1u << 20}));
      DWORD got = 0;
      if (wanted && !ReadFile(source.file.get(), data, wanted, &got, nullptr)) return Fail(source);
      source.read += got;
      return got;
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      Zip().stat_init(stat);
      stat->size = source.size;
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return Zip().error_to_data(&source.error, data, length);
    case ZIP_SOURCE_FREE:
      Zip().error_fini(&source.error);
      delete &source;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return Zip().source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      Zip().error_set(&source.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

zip_source_t* HandleZipSource(zip_t* archive, FSUtilBase::FileHandle file, std::uint64_t size) {
  auto source = std::make_unique<Source>(std::move(file), size);
  Zip().error_init(&source->error);
  zip_source_t* made = Zip().source_function(archive, &Serve, source.get());
  if (!made) {
    Zip().error_fini(&source->error);
    return nullptr;
  }
  source.release();
  return made;
}

}  // namespace TrelisInstaller
