// The libmsi, libgcab and GLib functions the engine uses, standing in for those libraries until a
// package is first opened: a program links these instead of them, and libmsi and libgcab (with the
// dozen GLib, XML and compression libraries they need) are loaded with the first call that makes a
// database, record, cabinet or file. A run that opens no package never loads them.
//
// When the libraries cannot be loaded, those calls answer as for a package that cannot be read: no
// object, no error detail. Calls on objects only come after one was made, and do not load anything.
#include <dlfcn.h>
#include <libgcab.h>
#include <libmsi.h>
#include <winsim/library_symbol.h>

#include <atomic>
#include <mutex>
#include <type_traits>

namespace winsim::msi {
namespace {

// Every pointer takes its type from the library header through decltype, so the forwarding calls
// are checked against the real signatures, and naming a function there does not itself require its
// library at link time. A pointer stays null until FindAll fills it. A further function needs
// three things: a member here, a lookup in FindAll and a forwarding definition at the end; without
// the lookup, its call would go through a null pointer.
struct PackageLibraries {
  decltype(&::libmsi_database_new) database_new = nullptr;
  decltype(&::libmsi_query_new) query_new = nullptr;
  decltype(&::libmsi_query_execute) query_execute = nullptr;
  decltype(&::libmsi_query_fetch) query_fetch = nullptr;
  decltype(&::libmsi_query_close) query_close = nullptr;
  decltype(&::libmsi_record_new) record_new = nullptr;
  decltype(&::libmsi_record_get_field_count) record_get_field_count = nullptr;
  decltype(&::libmsi_record_is_null) record_is_null = nullptr;
  decltype(&::libmsi_record_get_int) record_get_int = nullptr;
  decltype(&::libmsi_record_set_int) record_set_int = nullptr;
  decltype(&::libmsi_record_get_string) record_get_string = nullptr;
  decltype(&::libmsi_record_set_string) record_set_string = nullptr;
  decltype(&::libmsi_record_get_stream) record_get_stream = nullptr;
  decltype(&::libmsi_summary_info_new) summary_info_new = nullptr;
  decltype(&::libmsi_summary_info_get_string) summary_info_get_string = nullptr;
  decltype(&::gcab_cabinet_new) cabinet_new = nullptr;
  decltype(&::gcab_cabinet_load) cabinet_load = nullptr;
  decltype(&::gcab_cabinet_extract) cabinet_extract = nullptr;
  decltype(&::gcab_file_get_name) file_get_name = nullptr;
  decltype(&::gcab_file_get_size) file_get_size = nullptr;
  decltype(&::gcab_file_set_extract_name) file_set_extract_name = nullptr;
  decltype(&::gcab_file_get_bytes) file_get_bytes = nullptr;
  decltype(&::gcab_file_set_bytes) file_set_bytes = nullptr;
  decltype(&::gcab_cabinet_get_folders) cabinet_get_folders = nullptr;
  decltype(&::gcab_folder_get_files) folder_get_files = nullptr;
  decltype(&::g_bytes_new) bytes_new = nullptr;
  decltype(&::g_bytes_ref) bytes_ref = nullptr;
  decltype(&::g_bytes_unref) bytes_unref = nullptr;
  decltype(&::g_bytes_get_data) bytes_get_data = nullptr;
  decltype(&::g_bytes_get_size) bytes_get_size = nullptr;
  decltype(&::g_slist_free) slist_free = nullptr;
  decltype(&::g_cancellable_new) cancellable_new = nullptr;
  decltype(&::g_cancellable_cancel) cancellable_cancel = nullptr;
  decltype(&::g_file_new_for_path) file_new_for_path = nullptr;
  decltype(&::g_object_unref) object_unref = nullptr;
  decltype(&::g_error_free) error_free = nullptr;
  decltype(&::g_free) free = nullptr;
};

using winsim::FindSymbol;

// libmsi's handle reaches GLib through the libraries it needs.
bool FindAll(void* msi, void* gcab, PackageLibraries& p) {
  // The chain stops at the first name not found and leaves the earlier pointers filled, so the
  // table may only be used when this returns true. Lookups go through a library handle, not the
  // program's global scope, where the forwarding functions below could be found under the same
  // names and end up calling themselves.
  return FindSymbol(msi, "libmsi_database_new", p.database_new) &&
         FindSymbol(msi, "libmsi_query_new", p.query_new) &&
         FindSymbol(msi, "libmsi_query_execute", p.query_execute) &&
         FindSymbol(msi, "libmsi_query_fetch", p.query_fetch) &&
         FindSymbol(msi, "libmsi_query_close", p.query_close) &&
         FindSymbol(msi, "libmsi_record_new", p.record_new) &&
         FindSymbol(msi, "libmsi_record_get_field_count", p.record_get_field_count) &&
         FindSymbol(msi, "libmsi_record_is_null", p.record_is_null) &&
         FindSymbol(msi, "libmsi_record_get_int", p.record_get_int) &&
         FindSymbol(msi, "libmsi_record_set_int", p.record_set_int) &&
         FindSymbol(msi, "libmsi_record_get_string", p.record_get_string) &&
         FindSymbol(msi, "libmsi_record_set_string", p.record_set_string) &&
         FindSymbol(msi, "libmsi_record_get_stream", p.record_get_stream) &&
         FindSymbol(msi, "libmsi_summary_info_new", p.summary_info_new) &&
         FindSymbol(msi, "libmsi_summary_info_get_string", p.summary_info_get_string) &&
         FindSymbol(gcab, "gcab_cabinet_new", p.cabinet_new) &&
         FindSymbol(gcab, "gcab_cabinet_load", p.cabinet_load) &&
         FindSymbol(gcab, "gcab_cabinet_extract", p.cabinet_extract) &&
         FindSymbol(gcab, "gcab_file_get_name", p.file_get_name) &&
         FindSymbol(gcab, "gcab_file_get_size", p.file_get_size) &&
         FindSymbol(gcab, "gcab_file_set_extract_name", p.file_set_extract_name) &&
         FindSymbol(gcab, "gcab_file_get_bytes", p.file_get_bytes) &&
         FindSymbol(gcab, "gcab_file_set_bytes", p.file_set_bytes) &&
         FindSymbol(gcab, "gcab_cabinet_get_folders", p.cabinet_get_folders) &&
         FindSymbol(gcab, "gcab_folder_get_files", p.folder_get_files) &&
         FindSymbol(msi, "g_bytes_new", p.bytes_new) && FindSymbol(msi, "g_bytes_ref", p.bytes_ref) &&
         FindSymbol(msi, "g_bytes_unref", p.bytes_unref) &&
         FindSymbol(msi, "g_bytes_get_data", p.bytes_get_data) &&
         FindSymbol(msi, "g_bytes_get_size", p.bytes_get_size) &&
         FindSymbol(msi, "g_slist_free", p.slist_free) &&
         FindSymbol(msi, "g_cancellable_new", p.cancellable_new) &&
         FindSymbol(msi, "g_cancellable_cancel", p.cancellable_cancel) &&
         FindSymbol(msi, "g_file_new_for_path", p.file_new_for_path) &&
         FindSymbol(msi, "g_object_unref", p.object_unref) && FindSymbol(msi, "g_error_free", p.error_free) &&
         FindSymbol(msi, "g_free", p.free);
}

// Holds one attempt at loading and its outcome. The table is written only during that attempt and
// read only after loaded_ is set, which is why the readers need no lock.
class Loader {
 public:
  // The loaded libraries, or null when they cannot be loaded; loads them on the first call.
  const PackageLibraries* Libraries() {
    // Threads that arrive during the first call wait here until loading has ended. A failed Load
    // returns normally, so the flag is spent then too: there is no second attempt, and later calls
    // get null at once.
    std::call_once(once_, [this] { Load(); });
    return LoadedLibraries();
  }

  // The loaded libraries without loading them; null before the first use.
  const PackageLibraries* LoadedLibraries() const {
    // The acquire pairs with the release in Load: a thread that sees true also sees every pointer
    // filled in. Use depends on this, as it comes here without passing through call_once.
    return loaded_.load(std::memory_order_acquire) ? &libraries_ : nullptr;
  }

 private:
  // Runs once, under once_. The handles are not closed, since the pointers taken from them are
  // used until the process ends.
  void Load() {
    // RTLD_NOW resolves the library's function references here, so an unusable library fails at
    // loading and not in the middle of a later call. RTLD_LOCAL keeps its names from resolving
    // references in libraries loaded afterwards.
    void* msi = ::dlopen("libmsi.so.0", RTLD_NOW | RTLD_LOCAL);
    void* gcab = ::dlopen("libgcab-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
    // Half a set counts as none: with libmsi present and libgcab missing, loaded_ stays false and
    // even the database calls answer null. The flag is set last, after the table is complete.
    if (msi && gcab && FindAll(msi, gcab, libraries_)) loaded_.store(true, std::memory_order_release);
  }

  std::once_flag once_;
  std::atomic<bool> loaded_ = false;
  // May be partly filled after a failed load; LoadedLibraries hides it unless loaded_ is true.
  PackageLibraries libraries_;
};

// The local static is built on the first call, under the language's own lock, so a caller running
// during static initialisation also finds it ready.
Loader& GetLoader() {
  static Loader loader;
  return loader;
}

// The type returned by the function a member points to, worked out without calling it: gint for
// &PackageLibraries::record_get_int. An empty-brace value of it is the answer without libraries: a
// null pointer, 0 or FALSE.
template <auto Function, typename... Arguments>
using ResultOf = std::invoke_result_t<decltype(PackageLibraries{}.*Function), Arguments...>;

// A call that makes an object: it loads the libraries.
template <auto Function, typename... Arguments>
ResultOf<Function, Arguments...> Make(Arguments... arguments) {
  const PackageLibraries* libraries = GetLoader().Libraries();
  // Without libraries a GError** among the arguments is left as it was, so a caller that gets null
  // must not expect an error to read.
  return libraries ? (libraries->*Function)(arguments...) : ResultOf<Function, Arguments...>{};
}

// A call on an object made before: the libraries are in, or there is no such object.
template <auto Function, typename... Arguments>
ResultOf<Function, Arguments...> Use(Arguments... arguments) {
  const PackageLibraries* libraries = GetLoader().LoadedLibraries();
  // A void function has no answer to make up, so without libraries the call is simply skipped.
  if constexpr (std::is_void_v<ResultOf<Function, Arguments...>>) {
    if (libraries) (libraries->*Function)(arguments...);
  } else {
    // Without libraries gcab_file_get_size gives 0 and libmsi_query_execute gives FALSE.
    return libraries ? (libraries->*Function)(arguments...) : ResultOf<Function, Arguments...>{};
  }
}

}  // namespace
}  // namespace winsim::msi

using winsim::msi::Make;
using winsim::msi::PackageLibraries;
using winsim::msi::Use;

// This and the definitions below stand outside the namespace and take their linkage from the
// library headers, so calls elsewhere in the program link to them unchanged.
LibmsiDatabase* libmsi_database_new(const gchar* path, guint flags, const char* persist, GError** error) {
  // Opening a database registers the storage library's object types on first use, which that library
  // does without a lock: two threads opening their first packages at once left a type half registered
  // and the process crashed. Opens go one at a time.
  static std::mutex opening;
  // Taken before Make and held until it returns, so the lock spans the first loading as well as
  // the whole open.
  const std::lock_guard lock(opening);
  return Make<&PackageLibraries::database_new>(path, flags, persist, error);
}

// Makes an object but goes through Use: the database it needs can only come from
// libmsi_database_new, which has loaded the libraries already.
LibmsiQuery* libmsi_query_new(LibmsiDatabase* database, const gchar* query, GError** error) {
  return Use<&PackageLibraries::query_new>(database, query, error);
}

gboolean libmsi_query_execute(LibmsiQuery* query, LibmsiRecord* record, GError** error) {
  return Use<&PackageLibraries::query_execute>(query, record, error);
}

// Null without libraries, which a loop over the rows takes as the end.
LibmsiRecord* libmsi_query_fetch(LibmsiQuery* query, GError** error) {
  return Use<&PackageLibraries::query_fetch>(query, error);
}

gboolean libmsi_query_close(LibmsiQuery* query, GError** error) {
  return Use<&PackageLibraries::query_close>(query, error);
}

// A record needs no database, so this can be the first call of all and must be able to load the
// libraries.
LibmsiRecord* libmsi_record_new(guint count) {
  return Make<&PackageLibraries::record_new>(count);
}

guint libmsi_record_get_field_count(const LibmsiRecord* record) {
  return Use<&PackageLibraries::record_get_field_count>(record);
}

gboolean libmsi_record_is_null(const LibmsiRecord* record, guint field) {
  return Use<&PackageLibraries::record_is_null>(record, field);
}

gint libmsi_record_get_int(const LibmsiRecord* record, guint field) {
  return Use<&PackageLibraries::record_get_int>(record, field);
}

gboolean libmsi_record_set_int(LibmsiRecord* record, guint field, gint value) {
  return Use<&PackageLibraries::record_set_int>(record, field, value);
}

// The text is the caller's to release with g_free, which reaches the same GLib that libmsi
// allocates with.
gchar* libmsi_record_get_string(const LibmsiRecord* record, guint field) {
  return Use<&PackageLibraries::record_get_string>(record, field);
}

gboolean libmsi_record_set_string(LibmsiRecord* record, guint field, const gchar* value) {
  return Use<&PackageLibraries::record_set_string>(record, field, value);
}

// The stream is of the type gcab_cabinet_load takes, so objects pass from one library to the other
// and both must work on one GLib.
GInputStream* libmsi_record_get_stream(LibmsiRecord* record, guint field) {
  return Use<&PackageLibraries::record_get_stream>(record, field);
}

// Uses Use for the same reason as libmsi_query_new: the database comes first.
LibmsiSummaryInfo* libmsi_summary_info_new(LibmsiDatabase* database, unsigned updateCount, GError** error) {
  return Use<&PackageLibraries::summary_info_new>(database, updateCount, error);
}

// The const result belongs to the summary information and must not be given to g_free.
const gchar* libmsi_summary_info_get_string(LibmsiSummaryInfo* info, LibmsiProperty property,
                                            GError** error) {
  return Use<&PackageLibraries::summary_info_get_string>(info, property, error);
}

GCabCabinet* gcab_cabinet_new() {
  return Make<&PackageLibraries::cabinet_new>();
}

gboolean gcab_cabinet_load(GCabCabinet* cabinet, GInputStream* stream, GCancellable* cancellable,
                           GError** error) {
  return Use<&PackageLibraries::cabinet_load>(cabinet, stream, cancellable, error);
}

// The callbacks and userData go through unchanged; libgcab calls them while this call runs, so
// what userData points to must last until it returns.
gboolean gcab_cabinet_extract(GCabCabinet* cabinet, GFile* path, GCabFileCallback fileCallback,
                              GFileProgressCallback progressCallback, gpointer userData,
                              GCancellable* cancellable, GError** error) {
  return Use<&PackageLibraries::cabinet_extract>(cabinet, path, fileCallback, progressCallback, userData,
                                                 cancellable, error);
}

const gchar* gcab_file_get_name(GCabFile* file) {
  return Use<&PackageLibraries::file_get_name>(file);
}

guint32 gcab_file_get_size(GCabFile* file) {
  return Use<&PackageLibraries::file_get_size>(file);
}

void gcab_file_set_extract_name(GCabFile* file, const gchar* name) {
  Use<&PackageLibraries::file_set_extract_name>(file, name);
}

GBytes* gcab_file_get_bytes(GCabFile* file) {
  return Use<&PackageLibraries::file_get_bytes>(file);
}

void gcab_file_set_bytes(GCabFile* file, GBytes* bytes) {
  Use<&PackageLibraries::file_set_bytes>(file, bytes);
}

GPtrArray* gcab_cabinet_get_folders(GCabCabinet* cabinet) {
  return Use<&PackageLibraries::cabinet_get_folders>(cabinet);
}

// The list cells are the caller's to release with g_slist_free; the files in them stay with the
// folder.
GSList* gcab_folder_get_files(GCabFolder* folder) {
  return Use<&PackageLibraries::folder_get_files>(folder);
}

// GLib copies the data, so the caller's buffer may go as soon as this returns.
GBytes* g_bytes_new(gconstpointer data, gsize size) {
  return Make<&PackageLibraries::bytes_new>(data, size);
}

GBytes* g_bytes_ref(GBytes* bytes) {
  return Use<&PackageLibraries::bytes_ref>(bytes);
}

// Null returns before the loader is touched, so cleanup code can pass on the result of a failed
// call.
void g_bytes_unref(GBytes* bytes) {
  if (bytes) Use<&PackageLibraries::bytes_unref>(bytes);
}

gconstpointer g_bytes_get_data(GBytes* bytes, gsize* size) {
  return Use<&PackageLibraries::bytes_get_data>(bytes, size);
}

gsize g_bytes_get_size(GBytes* bytes) {
  return Use<&PackageLibraries::bytes_get_size>(bytes);
}

// Null is GLib's empty list, so it needs no check of its own.
void g_slist_free(GSList* list) {
  Use<&PackageLibraries::slist_free>(list);
}

GCancellable* g_cancellable_new() {
  return Make<&PackageLibraries::cancellable_new>();
}

void g_cancellable_cancel(GCancellable* cancellable) {
  if (cancellable) Use<&PackageLibraries::cancellable_cancel>(cancellable);
}

GFile* g_file_new_for_path(const char* path) {
  return Make<&PackageLibraries::file_new_for_path>(path);
}

// GLib itself complains about a null object here; the check turns that into no action, so an
// object that was never made can be released like any other.
void g_object_unref(gpointer object) {
  if (object) Use<&PackageLibraries::object_unref>(object);
}

// The error stays null when the libraries could not be loaded, so null is an ordinary argument
// here.
void g_error_free(GError* error) {
  if (error) Use<&PackageLibraries::error_free>(error);
}

void g_free(gpointer memory) {
  if (memory) Use<&PackageLibraries::free>(memory);
}
