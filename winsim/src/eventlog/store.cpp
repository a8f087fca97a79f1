/*
 * Keeps event records in one SQLite table in the machine's system directory. Appending and reading
 * each open their own connection, which creates the table if needed, and drop it on return, so no
 * state is held in memory between calls. Strings travel as a JSON array in a single column. SQLite
 * failures that are detected surface as runtime_error, and an oversized record as length_error,
 * which lets the caller tell them apart.
 */
#include "store.h"

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include <winsim/machine.h>
#include <winsim/text.h>

namespace winsim::eventlog::detail {
namespace {

// How long a call waits for another connection's lock before it fails: 60 seconds.
constexpr int kBusyTimeoutMs = 60000;
// Texts of one record as the store keeps them, bounded as Windows bounds a record.
constexpr std::size_t kMaxRecordBytes = 0x7FFFF;

using Connection = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;
using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

[[noreturn]] void Fail(sqlite3* db, const char* what) {
  throw std::runtime_error(std::string("event log: ") + what + ": " +
                           (db ? sqlite3_errmsg(db) : "no memory"));
}

// Every write is on disk before the transaction returns.
Connection Open() {
  const std::string file = (Machine::Current().SystemDir() / "eventlog.db").string();
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Takes ownership before the result is checked, because SQLite can return a handle even when
  // opening fails, and that handle must be closed too. It is null when memory ran out, a case Fail
  // handles.
  Connection db(raw, &sqlite3_close);
  if (rc != SQLITE_OK) Fail(raw, "cannot open the store");
  // Set before the first SQL runs, since creating the table can already meet a lock.
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  if (sqlite3_exec(raw,
                   "PRAGMA synchronous=FULL;"
                   "CREATE TABLE IF NOT EXISTS records("
                   " number INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL, log TEXT NOT NULL,"
                   " source TEXT NOT NULL, type INTEGER NOT NULL, category INTEGER NOT NULL,"
                   " event INTEGER NOT NULL, strings TEXT NOT NULL, data BLOB NOT NULL,"
                   " computer TEXT NOT NULL, process INTEGER NOT NULL, thread INTEGER NOT NULL);",
                   nullptr, nullptr, nullptr) != SQLITE_OK)
    Fail(raw, "cannot create the table");
  return db;
}

Statement Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) Fail(db, "cannot prepare a statement");
  return Statement(raw, &sqlite3_finalize);
}

// Reads by byte count, so embedded zero bytes survive. SQLite returns a null pointer for a
// zero-length blob, which becomes an empty string.
std::string Column(sqlite3_stmt* statement, int column) {
  const auto* text = static_cast<const char*>(sqlite3_column_blob(statement, column));
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
              : std::string();
}

}  // namespace

void Append(Record& record) {
  nlohmann::json strings = nlohmann::json::array();
  for (const auto& text : record.strings) strings.push_back(ToUtf8(text));
  // The replace handler substitutes invalid UTF-8, where the default would throw.
  const std::string stringsText = strings.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The limit covers the JSON text, not just the characters: "ab" and "c" count as 10 bytes with
  // brackets, quotes and comma.
  if (stringsText.size() + record.data.size() > kMaxRecordBytes)
    throw std::length_error("event log: the record is too large");
  // Any time set by the caller is overwritten.
  record.timeMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::string log = ToUtf8(record.log), source = ToUtf8(record.source),
                    computer = ToUtf8(record.computer);

  const Connection db = Open();
  // Declared after the connection so that it is finalized first; sqlite3_close refuses to close
  // while a statement is open.
  const Statement insert = Prepare(db.get(),
                                   "INSERT INTO records(time, log, source, type, category, event, strings, "
                                   "data, computer, process, thread)"
                                   " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  sqlite3_stmt* s = insert.get();
  sqlite3_bind_int64(s, 1, record.timeMicros);
  // SQLITE_STATIC makes no copy, so the bound strings must live until the step is done. That is
  // why the converted names are held in locals.
  sqlite3_bind_text(s, 2, log.c_str(), -1, SQLITE_STATIC);
  sqlite3_bind_text(s, 3, source.c_str(), -1, SQLITE_STATIC);
  sqlite3_bind_int(s, 4, record.type);
  sqlite3_bind_int(s, 5, record.category);
  // Bound as 64 bits because an id above 0x7FFFFFFF would turn negative as an int.
  sqlite3_bind_int64(s, 6, record.eventId);
  sqlite3_bind_text(s, 7, stringsText.c_str(), -1, SQLITE_STATIC);
  // data() of an empty string is not null, so this binds a zero-length blob and not NULL, which
  // the column forbids.
  sqlite3_bind_blob(s, 8, record.data.data(), static_cast<int>(record.data.size()), SQLITE_STATIC);
  sqlite3_bind_text(s, 9, computer.c_str(), -1, SQLITE_STATIC);
  sqlite3_bind_int64(s, 10, record.processId);
  sqlite3_bind_int64(s, 11, record.threadId);
  if (sqlite3_step(s) != SQLITE_DONE) Fail(db.get(), "cannot add the record");
  // The number column is the table's rowid, so this is the new record's number. AUTOINCREMENT
  // keeps numbers of deleted rows from being used again.
  record.number = sqlite3_last_insert_rowid(db.get());
}

std::vector<Record> Read(const std::optional<std::wstring>& log) {
  std::vector<Record> records;
  // Open would create the file, so without this check merely reading would leave an empty store
  // behind.
  if (!std::filesystem::exists(Machine::Current().SystemDir() / "eventlog.db")) return records;
  const Connection db = Open();
  const Statement select = Prepare(db.get(),
                                   "SELECT number, time, log, source, type, category, event, strings, data,"
                                   " computer, process, thread FROM records ORDER BY number");
  sqlite3_stmt* s = select.get();
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    Record record;
    record.log = FromUtf8(Column(s, 2));
    // Filtered here and not in SQL, so that log names match by the same case rule as elsewhere.
    if (log && !EqualsNoCase(record.log, *log)) continue;
    record.number = sqlite3_column_int64(s, 0);
    record.timeMicros = sqlite3_column_int64(s, 1);
    record.source = FromUtf8(Column(s, 3));
    record.type = static_cast<WORD>(sqlite3_column_int(s, 4));
    record.category = static_cast<WORD>(sqlite3_column_int(s, 5));
    record.eventId = static_cast<DWORD>(sqlite3_column_int64(s, 6));
    const auto strings = nlohmann::json::parse(Column(s, 7), nullptr, false);
    if (strings.is_array())
      for (const auto& text : strings)
        if (text.is_string()) record.strings.push_back(FromUtf8(text.get<std::string>()));
    record.data = Column(s, 8);
    record.computer = FromUtf8(Column(s, 9));
    record.processId = static_cast<DWORD>(sqlite3_column_int64(s, 10));
    record.threadId = static_cast<DWORD>(sqlite3_column_int64(s, 11));
    records.push_back(std::move(record));
  }
  // The loop ends on errors too. Throwing here keeps a partial list from passing as the whole log.
  if (rc != SQLITE_DONE) Fail(db.get(), "cannot read the records");
  return records;
}

}  // namespace winsim::eventlog::detail
