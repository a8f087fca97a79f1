// Package databases through handles: MsiOpenDatabaseW, views with "?"
// parameters, records, the summary information, MsiCloseHandle.
#include <libmsi.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/machine.h>
#include <winsim/msi.h>
#include <winsim/text.h>

#include "gobject_ptr.h"

namespace {

using winsim::msi::GObjectPtr;

struct Database {
  GObjectPtr<LibmsiDatabase> db;
};
// Members are destroyed in reverse order, so the query goes before the database it reads.
struct View {
  std::shared_ptr<Database> database;  // kept open while the view lives
  GObjectPtr<LibmsiQuery> query;
};
// Texts are held as UTF-8 and monostate is a null field. The vector is one longer than the field
// count, so that field numbers index it directly.
struct Record {
  std::vector<std::variant<std::monostate, int, std::string>> fields;  // [0] is field 0
};
struct Summary {
  std::shared_ptr<Database> database;  // kept open while the summary lives
  GObjectPtr<LibmsiSummaryInfo> info;
};
using Object = std::variant<std::shared_ptr<Database>, std::shared_ptr<View>, std::shared_ptr<Record>,
                            std::shared_ptr<Summary>>;

// Owns the objects behind the handles of all four kinds. Get returns a shared pointer, so an
// object in use survives a Close from another thread. The mutex guards the table, not the objects,
// so calls on the same object are not serialised here.
class HandleTable {
 public:
  MSIHANDLE Insert(Object object) {
    std::lock_guard lock(mutex_);
    // Counting starts at 1, which leaves 0 free to mean no handle.
    const MSIHANDLE handle = next_++;
    objects_[handle] = std::move(object);
    return handle;
  }
  template <class T>
  std::shared_ptr<T> Get(MSIHANDLE handle) {
    std::lock_guard lock(mutex_);
    const auto found = objects_.find(handle);
    if (found == objects_.end()) return nullptr;
    // A handle of another kind gives null just like an unknown one; callers turn both into
    // ERROR_INVALID_HANDLE.
    const auto* object = std::get_if<std::shared_ptr<T>>(&found->second);
    return object ? *object : nullptr;
  }
  bool Close(MSIHANDLE handle) {
    std::lock_guard lock(mutex_);
    // Drops only the table's share: a database closed here stays open while a view or summary
    // holds it.
    return objects_.erase(handle) > 0;
  }

 private:
  std::mutex mutex_;
  std::map<MSIHANDLE, Object> objects_;
  MSIHANDLE next_ = 1;
};

HandleTable& Handles() {
  // Allocated and never deleted, so calls made while the process shuts down still find the table.
  static auto* table = new HandleTable;
  return *table;
}

// Tells a field outside the record (nothing) from a null field (empty text).
std::optional<std::string> FieldText(const Record& record, UINT field) {
  if (field >= record.fields.size()) return std::nullopt;
  const auto& value = record.fields[field];
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<int>(&value)) return std::to_string(*number);
  return std::string();
}

// Gives out a text by the size protocol of the MSI getters: the length reported excludes the null,
// the room passed in includes it. For "hello" with room 3 it writes "he" and a null, sets *chars
// to 5 and answers ERROR_MORE_DATA; room 5 is still too small, room 6 fits.
template <class Char>
UINT CopyOut(const std::basic_string<Char>& text, Char* value, LPDWORD chars) {
  if (!chars) return ERROR_INVALID_PARAMETER;
  // Read before *chars is overwritten with the full length. A null buffer is a plain query for
  // that length and succeeds.
  const DWORD room = *chars;
  *chars = static_cast<DWORD>(text.size());
  if (!value) return ERROR_SUCCESS;
  if (room <= text.size()) {
    if (room > 0) {
      std::memcpy(value, text.data(), (room - 1) * sizeof(Char));
      value[room - 1] = 0;
    }
    return ERROR_MORE_DATA;
  }
  std::memcpy(value, text.c_str(), (text.size() + 1) * sizeof(Char));
  return ERROR_SUCCESS;
}

}  // namespace

UINT MsiOpenDatabaseW(LPCWSTR databasePath, LPCWSTR persist, MSIHANDLE* database) {
  // Only read-only opening is served; any other mode is refused.
  if (!databasePath || !database || persist != MSIDBOPEN_READONLY) return ERROR_INVALID_PARAMETER;
  std::filesystem::path host;
  try {
    host = winsim::files::ResolveHostPath(databasePath);
  } catch (const winsim::MachineError&) {
    return ERROR_OPEN_FAILED;
  }
  std::error_code ec;
  // The error_code form doesn't throw. A path that is missing or no regular file fails to open,
  // while a file libmsi can't read is reported below as an invalid package.
  if (!std::filesystem::is_regular_file(host, ec)) return ERROR_OPEN_FAILED;
  GError* error = nullptr;
  LibmsiDatabase* db = libmsi_database_new(host.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error);
  // The error object is only freed; the returned pointer decides between success and failure.
  if (error) g_error_free(error);
  if (!db) return ERROR_INSTALL_PACKAGE_INVALID;
  auto object = std::make_shared<Database>();
  object->db.reset(db);
  *database = Handles().Insert(object);
  return ERROR_SUCCESS;
}

UINT MsiGetSummaryInformationW(MSIHANDLE database, LPCWSTR databasePath, UINT updateCount,
                               MSIHANDLE* summaryInfo) {
  // An update count other than 0 asks for write access, which is refused. When both a handle and a
  // path are given, the handle is used.
  if (!summaryInfo || updateCount != 0 || (!database && !databasePath)) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<Database> db;
  if (database) {
    db = Handles().Get<Database>(database);
    if (!db) return ERROR_INVALID_HANDLE;
  } else {
    // Goes through a temporary handle to share the checks of MsiOpenDatabaseW. The shared pointer
    // is fetched before the handle is closed and keeps the database alive until the Summary takes
    // it over.
    MSIHANDLE opened = 0;
    if (const UINT result = MsiOpenDatabaseW(databasePath, MSIDBOPEN_READONLY, &opened);
        result != ERROR_SUCCESS)
      return result;
    db = Handles().Get<Database>(opened);
    Handles().Close(opened);
  }
  GError* error = nullptr;
  LibmsiSummaryInfo* info = libmsi_summary_info_new(db->db.get(), 0, &error);
  if (error) g_error_free(error);
  if (!info) return ERROR_INSTALL_PACKAGE_INVALID;
  auto object = std::make_shared<Summary>();
  object->database = std::move(db);
  object->info.reset(info);
  *summaryInfo = Handles().Insert(object);
  return ERROR_SUCCESS;
}

UINT MsiSummaryInfoGetPropertyW(MSIHANDLE summaryInfo, UINT property, UINT* dataType, INT* intValue,
                                FILETIME* timeValue, LPWSTR value, LPDWORD chars) {
  const auto summary = Handles().Get<Summary>(summaryInfo);
  if (!summary) return ERROR_INVALID_HANDLE;
  if (property > PID_SECURITY) return ERROR_UNKNOWN_PROPERTY;
  GError* error = nullptr;
  const gchar* text =
      libmsi_summary_info_get_string(summary->info.get(), static_cast<LibmsiProperty>(property), &error);
  if (error) g_error_free(error);
  // A property without text is reported as empty with success. The caller's text buffer is left
  // untouched in that case.
  if (!text) {
    if (dataType) *dataType = 0;  // VT_EMPTY
    if (chars) *chars = 0;
    return ERROR_SUCCESS;
  }
  if (dataType) *dataType = VT_LPSTR;
  return CopyOut(winsim::FromUtf8(text), value, chars);
}

UINT MsiDatabaseOpenViewW(MSIHANDLE database, LPCWSTR query, MSIHANDLE* view) {
  const auto db = Handles().Get<Database>(database);
  if (!db) return ERROR_INVALID_HANDLE;
  if (!query || !view) return ERROR_INVALID_PARAMETER;
  GError* error = nullptr;
  // The converted query is a temporary that lives until the end of this call.
  LibmsiQuery* q = libmsi_query_new(db->db.get(), winsim::ToUtf8(query).c_str(), &error);
  if (error) g_error_free(error);
  if (!q) return ERROR_BAD_QUERY_SYNTAX;
  auto object = std::make_shared<View>();
  object->database = db;
  object->query.reset(q);
  *view = Handles().Insert(object);
  return ERROR_SUCCESS;
}

UINT MsiViewExecute(MSIHANDLE view, MSIHANDLE parameters) {
  const auto v = Handles().Get<View>(view);
  if (!v) return ERROR_INVALID_HANDLE;
  // Stays null without a parameter record, and the query then runs with nothing bound.
  GObjectPtr<LibmsiRecord> bound;
  if (parameters) {
    const auto record = Handles().Get<Record>(parameters);
    if (!record) return ERROR_INVALID_HANDLE;
    // Field 0 is no parameter: a record created with 2 fields holds 3 entries and binds fields 1
    // and 2 to the first and second "?".
    const guint count = record->fields.empty() ? 0 : static_cast<guint>(record->fields.size() - 1);
    bound.reset(libmsi_record_new(count));
    for (guint i = 1; i <= count; ++i) {
      // A null field matches neither branch and is left as libmsi_record_new made it.
      if (const auto* text = std::get_if<std::string>(&record->fields[i]))
        libmsi_record_set_string(bound.get(), i, text->c_str());
      else if (const auto* number = std::get_if<int>(&record->fields[i]))
        libmsi_record_set_int(bound.get(), i, *number);
    }
  }
  GError* error = nullptr;
  const gboolean done = libmsi_query_execute(v->query.get(), bound.get(), &error);
  if (error) g_error_free(error);
  return done ? ERROR_SUCCESS : ERROR_FUNCTION_FAILED;
}

UINT MsiViewFetch(MSIHANDLE view, MSIHANDLE* record) {
  const auto v = Handles().Get<View>(view);
  if (!v) return ERROR_INVALID_HANDLE;
  if (!record) return ERROR_INVALID_PARAMETER;
  GError* error = nullptr;
  GObjectPtr<LibmsiRecord> fetched(libmsi_query_fetch(v->query.get(), &error));
  if (error) g_error_free(error);
  if (!fetched) return ERROR_NO_MORE_ITEMS;
  auto object = std::make_shared<Record>();
  const guint count = libmsi_record_get_field_count(fetched.get());
  // One extra entry for field 0, which stays null, so that columns keep their numbers from 1.
  object->fields.resize(count + 1);
  for (guint i = 1; i <= count; ++i) {
    if (libmsi_record_is_null(fetched.get(), i)) continue;
    // Each column that isn't null is kept as text, whatever its type; MsiRecordGetInteger parses
    // it back on demand. The string is allocated for the caller, hence the g_free after copying.
    gchar* text = libmsi_record_get_string(fetched.get(), i);
    object->fields[i] = std::string(text ? text : "");
    g_free(text);
  }
  *record = Handles().Insert(object);
  return ERROR_SUCCESS;
}

UINT MsiViewClose(MSIHANDLE view) {
  const auto v = Handles().Get<View>(view);
  if (!v) return ERROR_INVALID_HANDLE;
  // Ends the query's run but keeps the handle valid; MsiCloseHandle is still needed to let go of
  // the view.
  libmsi_query_close(v->query.get(), nullptr);
  return ERROR_SUCCESS;
}

MSIHANDLE MsiCreateRecord(UINT fields) {
  // Keeps the allocation bounded and fields + 1 from wrapping to 0. The 0 returned is no valid
  // handle.
  if (fields > 65536) return 0;
  auto record = std::make_shared<Record>();
  record->fields.resize(fields + 1);
  return Handles().Insert(record);
}

UINT MsiRecordSetStringW(MSIHANDLE record, UINT field, LPCWSTR value) {
  const auto r = Handles().Get<Record>(record);
  if (!r) return ERROR_INVALID_HANDLE;
  if (field >= r->fields.size()) return ERROR_INVALID_PARAMETER;
  // Null and empty text both store a null field, so the two can't be told apart afterwards.
  if (value && *value)
    r->fields[field] = winsim::ToUtf8(value);
  else
    r->fields[field] = std::monostate{};
  return ERROR_SUCCESS;
}

UINT MsiRecordSetInteger(MSIHANDLE record, UINT field, int value) {
  const auto r = Handles().Get<Record>(record);
  if (!r) return ERROR_INVALID_HANDLE;
  if (field >= r->fields.size()) return ERROR_INVALID_PARAMETER;
  // Replaces a text held before; the string getters give the number in decimal.
  r->fields[field] = value;
  return ERROR_SUCCESS;
}

UINT MsiRecordGetStringW(MSIHANDLE record, UINT field, LPWSTR value, LPDWORD chars) {
  const auto r = Handles().Get<Record>(record);
  if (!r) return ERROR_INVALID_HANDLE;
  // A field beyond the record reads as empty text, not as an error.
  return CopyOut(winsim::FromUtf8(FieldText(*r, field).value_or("")), value, chars);
}

// Gives the stored UTF-8 bytes without conversion, so the length counts bytes, where the W form
// counts wide characters.
UINT MsiRecordGetStringA(MSIHANDLE record, UINT field, LPSTR value, LPDWORD chars) {
  const auto r = Handles().Get<Record>(record);
  if (!r) return ERROR_INVALID_HANDLE;
  return CopyOut(FieldText(*r, field).value_or(""), value, chars);
}

// One result stands for every failure: a bad handle, a missing or null field, and text that is no
// integer or out of range. A stored integer equal to it looks the same to the caller.
int MsiRecordGetInteger(MSIHANDLE record, UINT field) {
  constexpr int kNullInteger = static_cast<int>(0x80000000);
  const auto r = Handles().Get<Record>(record);
  if (!r) return kNullInteger;
  const auto text = FieldText(*r, field);
  if (!text || text->empty()) return kNullInteger;
  try {
    // stoi stops at the first character that is no digit, so "12abc" gives 12.
    return std::stoi(*text);
  } catch (const std::exception&) {
    return kNullInteger;
  }
}

UINT MsiCloseHandle(MSIHANDLE handle) {
  // Closing 0 is allowed and does nothing. Closing a handle twice answers ERROR_INVALID_HANDLE the
  // second time.
  if (handle == 0) return ERROR_SUCCESS;
  return Handles().Close(handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
