/*
 * Loads the libzip shared library at run time and hands out one process-wide table of its
 * functions. The first call to Zip opens the library, and FindAll fills the table symbol by
 * symbol; later calls return the same table, so callers share it. A library or symbol that is not
 * found is remembered as a failure, and later calls throw ResourceError without trying again.
 */
#include <dlfcn.h>

#include <mutex>

#include <winsim/errors.h>
#include <winsim/library_symbol.h>
#include <winsim/resource.h>
#include <winsim/zip_library.h>

namespace winsim::resource {
namespace {

// The chain stops at the first symbol that is not found, so a false result can leave z partly
// filled; Zip does not hand out such a table.
bool FindAll(void* zip, ZipLibrary& z) {
  return FindSymbol(zip, "zip_close", z.close) && FindSymbol(zip, "zip_discard", z.discard) &&
         FindSymbol(zip, "zip_error_fini", z.error_fini) && FindSymbol(zip, "zip_error_init", z.error_init) &&
         FindSymbol(zip, "zip_error_set", z.error_set) &&
         FindSymbol(zip, "zip_error_strerror", z.error_strerror) &&
         FindSymbol(zip, "zip_error_to_data", z.error_to_data) && FindSymbol(zip, "zip_fclose", z.fclose) &&
         FindSymbol(zip, "zip_file_add", z.file_add) &&
         FindSymbol(zip, "zip_file_set_mtime", z.file_set_mtime) &&
         FindSymbol(zip, "zip_fopen_index", z.fopen_index) && FindSymbol(zip, "zip_fread", z.fread) &&
         FindSymbol(zip, "zip_get_num_entries", z.get_num_entries) &&
         FindSymbol(zip, "zip_open_from_source", z.open_from_source) &&
         FindSymbol(zip, "zip_source_buffer", z.source_buffer) &&
         FindSymbol(zip, "zip_source_buffer_create", z.source_buffer_create) &&
         FindSymbol(zip, "zip_source_close", z.source_close) &&
         FindSymbol(zip, "zip_source_filep_create", z.source_filep_create) &&
         FindSymbol(zip, "zip_source_free", z.source_free) &&
         FindSymbol(zip, "zip_source_function", z.source_function) &&
         FindSymbol(zip, "zip_source_function_create", z.source_function_create) &&
         FindSymbol(zip, "zip_source_keep", z.source_keep) &&
         FindSymbol(zip, "zip_source_make_command_bitmap", z.source_make_command_bitmap) &&
         FindSymbol(zip, "zip_source_open", z.source_open) &&
         FindSymbol(zip, "zip_source_read", z.source_read) &&
         FindSymbol(zip, "zip_source_stat", z.source_stat) &&
         FindSymbol(zip, "zip_stat_index", z.stat_index) && FindSymbol(zip, "zip_stat_init", z.stat_init) &&
         FindSymbol(zip, "zip_strerror", z.strerror);
}

}  // namespace

const ZipLibrary& Zip() {
  static std::once_flag once;
  static ZipLibrary library;
  static bool loaded = false;
  // Concurrent first callers wait here until the one load is done, so loaded and library can be
  // read afterwards without a lock.
  std::call_once(once, [] {
    // The handle stays open, because the pointers in library would dangle after a dlclose.
    void* zip = ::dlopen("libzip.so.4", RTLD_NOW | RTLD_LOCAL);
    loaded = zip && FindAll(zip, library);
  });
  if (!loaded) throw ResourceError(ERROR_MOD_NOT_FOUND, "libzip cannot be loaded");
  return library;
}

}  // namespace winsim::resource
