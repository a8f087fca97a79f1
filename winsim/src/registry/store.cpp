#include "store.h"
#include "write_trap.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <winsim/machine.h>
#include <winsim/registry.h>
#include <winsim/text.h>

namespace winsim::registry {

namespace {

constexpr int kBusyTimeoutMs = 120000;
// Stored in the file's user_version once the tables and the roots exist.
constexpr std::int64_t kSchemaVersion = 1;

// The stored form of a name for comparisons without regard to case: upper case in UTF-8. Registry
// names are mostly ASCII, which is folded here without a wide copy.
std::string Fold(std::wstring_view name) {
  std::string out(name.size(), '\0');
  for (size_t i = 0; i < name.size(); ++i) {
    const wchar_t c = name[i];
    if (c >= 0x80) return ToUtf8(ToUpper(name));
    out[i] = static_cast<char>(c >= L'a' && c <= L'z' ? c - (L'a' - L'A') : c);
  }
  return out;
}

// Hashes folded names, looked up by view as well.
struct FoldHash {
  using is_transparent = void;
  size_t operator()(std::string_view fold) const { return std::hash<std::string_view>()(fold); }
};

// SQLite counts every allocation and free under one global mutex for statistics that nothing here reads.
// The count is switched off before the library starts, while the process still has one thread.
[[maybe_unused]] const bool g_allocationsUncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

// FILETIME units (100 ns since 1601) of the current time.
std::int64_t Now() {
  using namespace std::chrono;
  const auto since1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
  return since1970 + 116444736000000000LL;
}

}  // namespace

class Database {
 public:
  Database(std::filesystem::path file) : file_(std::move(file)), pid_(::getpid()) {
    // The connection is only used with g_lock held: SQLite's own locking of each call would add nothing.
    if (sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw StoreError("cannot open " + file_.string() + ": " + message);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // A store that already has its tables is only read here: no write lock, no schema statements.
    if (SchemaVersion() != kSchemaVersion) CreateSchema();
    Exec("PRAGMA synchronous=NORMAL");
  }

  ~Database() {
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }

  const std::filesystem::path& File() const { return file_; }
  pid_t Pid() const { return pid_; }
  int depth = 0;

  // The subkeys looked up or added in the current outermost transaction, by
  // parent and folded name. Nothing else changes them while it lasts: other
  // writers wait for it, and a reading transaction sees one snapshot. It is
  // emptied when the transaction ends and loses the keys that are removed.
  struct ChildKey {
    KeyId parent;
    std::string fold;
    bool operator==(const ChildKey&) const = default;
  };
  struct ChildKeyHash {
    size_t operator()(const ChildKey& key) const {
      return std::hash<std::string>()(key.fold) * 31 + std::hash<KeyId>()(key.parent);
    }
  };
  // A subkey looked up and not found is kept as kNoKey until it is added.
  static constexpr KeyId kNoKey = 0;
  std::unordered_map<ChildKey, KeyId, ChildKeyHash> children;
  // The keys known to exist in the current outermost transaction (found, checked or added in it); it
  // loses those that are removed.
  std::unordered_set<KeyId> alive;
  // The write times set in the current outermost transaction, stored when it commits: a key whose
  // subkeys or values change many times in one transaction is written once.
  std::unordered_map<KeyId, std::int64_t> touched;

  // Forgets what the transaction that ends knew.
  void ClearTransactionState() {
    children.clear();
    alive.clear();
    touched.clear();
  }

  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }

  // A checkpoint that waits for nobody: it copies the log's frames that no reader still needs.
  bool Checkpoint() {
    int logged = 0, copied = 0;
    return sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &copied) ==
               SQLITE_OK &&
           copied == logged;
  }

  [[noreturn]] void Fail(const std::string& what) {
    throw StoreError("registry database " + file_.string() + ": " + what + ": " + sqlite3_errmsg(db_));
  }

  // A prepared statement from the cache, reset when the Query ends.
  class Query {
   public:
    Query(Database& db, const char* sql) : db_(db) {
      auto& slot = db.cache_[sql];
      if (!slot &&
          sqlite3_prepare_v3(db.db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK)
        db.Fail(sql);
      stmt_ = slot;
    }
    ~Query() {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
    Query& Bind(int index, std::int64_t value) {
      sqlite3_bind_int64(stmt_, index, value);
      return *this;
    }
    Query& Bind(int index, const std::string& text) {
      sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      return *this;
    }
    Query& BindBlob(int index, std::string_view bytes) {
      sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
      return *this;
    }
    // True while there is a row.
    bool Step() {
      const int rc = sqlite3_step(stmt_);
      if (rc == SQLITE_ROW) return true;
      if (rc == SQLITE_DONE) return false;
      db_.Fail(sqlite3_sql(stmt_));
    }
    std::int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
    std::string Text(int column) {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
      return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
    }
    // The text of a column, valid until the next step.
    std::string_view TextView(int column) {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
      return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
               : std::string_view();
    }
    std::string Blob(int column) {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
      return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
    }
    std::int64_t Changes() { return sqlite3_changes64(db_.db_); }
    std::int64_t LastId() { return sqlite3_last_insert_rowid(db_.db_); }

   private:
    Database& db_;
    sqlite3_stmt* stmt_ = nullptr;
  };

 private:
  std::int64_t SchemaVersion() {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &stmt, nullptr) != SQLITE_OK) Fail("user_version");
    const int rc = sqlite3_step(stmt);
    const std::int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    if (version < 0) Fail("user_version");
    return version;
  }

  // Makes a new store (or one from before the schema was numbered) current. The file is then in WAL mode,
  // which it keeps for every later connection.
  void CreateSchema() {
    // Switching to WAL needs a moment without other users; retry while the file is busy.
    for (int attempt = 0;; ++attempt) {
      const int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) break;
      if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || attempt > 2000) Fail("PRAGMA journal_mode");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Exec("BEGIN IMMEDIATE");
    try {
      Exec(
          "CREATE TABLE IF NOT EXISTS keys("
          " id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name TEXT NOT NULL,"
          " fold TEXT NOT NULL, written INTEGER NOT NULL, UNIQUE(parent, fold));"
          "CREATE TABLE IF NOT EXISTS vals("
          " id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL, name TEXT NOT NULL,"
          " fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));"
          // A key's values in creation order without sorting them: enumeration steps through it.
          "CREATE INDEX IF NOT EXISTS vals_order ON vals(key, id);"
          "INSERT OR IGNORE INTO keys(id, parent, name, fold, written) VALUES"
          " (1, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE', 0),"
          " (2, 0, 'HKEY_USERS', 'HKEY_USERS', 0);");
      Exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
      Exec("COMMIT");
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  std::filesystem::path file_;
  pid_t pid_;
  sqlite3* db_ = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> cache_;
};

namespace {

std::recursive_mutex g_lock;
Database* g_database = nullptr;

void EnsureStandardKeys();

// Called with g_lock held: the connection to the current machine's registry.
Database& Connect() {
  if (g_database && g_database->depth > 0) return *g_database;
  const auto file = Machine::Current().RegistryFile();
  if (!g_database || g_database->File() != file || g_database->Pid() != ::getpid()) {
    // A connection inherited through fork() belongs to the parent: leave it alone.
    if (g_database && g_database->Pid() == ::getpid()) delete g_database;
    g_database = nullptr;
    g_database = new Database(file);
    EnsureStandardKeys();
  }
  return *g_database;
}

Database& LockAndConnect() {
  g_lock.lock();
  try {
    return Connect();
  } catch (...) {
    g_lock.unlock();
    throw;
  }
}

// True when the keys that every Windows installation has, and that the roots are made from, exist; a
// writing session adds the missing ones.
bool HasStandardKeys(bool write) {
  const std::wstring sid = Machine::Current().UserSid();
  const std::vector<std::pair<KeyId, std::vector<std::wstring>>> keys{
      {kMachineRoot, {L"SOFTWARE", L"Classes"}},
      {kMachineRoot, {L"SOFTWARE", L"Microsoft", L"Windows", L"CurrentVersion"}},
      {kMachineRoot, {L"SYSTEM", L"CurrentControlSet", L"Services"}},
      {kUsersRoot, {L".DEFAULT", L"Software"}},
      {kUsersRoot, {sid, L"Software", L"Classes"}},
  };
  Session s(write);
  for (const auto& [root, path] : keys) {
    KeyId id = root;
    for (const auto& part : path) {
      auto child = s.Child(id, part);
      if (!child && !write) return false;
      id = child ? *child : s.AddChild(id, part);
    }
  }
  s.Commit();
  return true;
}

// Most starts find the keys in place and take no write lock for them.
void EnsureStandardKeys() {
  if (!HasStandardKeys(false)) HasStandardKeys(true);
}

StoredValue ReadValue(Database::Query& q, int first) {
  return StoredValue{FromUtf8(q.Text(first)), static_cast<DWORD>(q.Int(first + 1)), q.Blob(first + 2)};
}

}  // namespace

Session::Session(bool write) : db_(LockAndConnect()) {
  if (db_.depth == 0) {
    db_.ClearTransactionState();
    try {
      db_.Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
    } catch (...) {
      g_lock.unlock();
      throw;
    }
  }
  ++db_.depth;
}

Session::~Session() {
  if (!done_ && db_.depth == 1) {
    db_.ClearTransactionState();
    try {
      db_.Exec("ROLLBACK");
    } catch (const StoreError&) {
      // The transaction already ended with the failure that brought us here.
    }
  }
  --db_.depth;
  g_lock.unlock();
}

void Session::Commit() {
  if (db_.depth == 1) {
    const bool changed = !db_.touched.empty();
    for (const auto& [id, written] : db_.touched) {
      Database::Query q(db_, "UPDATE keys SET written = ? WHERE id = ?");
      q.Bind(1, written).Bind(2, id).Step();
    }
    db_.ClearTransactionState();
    db_.Exec("COMMIT");
    done_ = true;
    if (changed) SpringWriteTrap();
  }
  done_ = true;
}

bool Session::KeyAlive(KeyId id) {
  if (db_.alive.count(id)) return true;
  Database::Query q(db_, "SELECT 1 FROM keys WHERE id = ?");
  if (!q.Bind(1, id).Step()) return false;
  db_.alive.insert(id);
  return true;
}

std::optional<KeyId> Session::Child(KeyId parent, std::wstring_view name) {
  Database::ChildKey key{parent, Fold(name)};
  if (const auto known = db_.children.find(key); known != db_.children.end()) {
    if (known->second == Database::kNoKey) return std::nullopt;
    return known->second;
  }
  Database::Query q(db_, "SELECT id FROM keys WHERE parent = ? AND fold = ?");
  q.Bind(1, parent).Bind(2, key.fold);
  if (!q.Step()) {
    db_.children.emplace(std::move(key), Database::kNoKey);
    return std::nullopt;
  }
  const KeyId id = q.Int(0);
  db_.children.emplace(std::move(key), id);
  db_.alive.insert(id);
  return id;
}

KeyId Session::AddChild(KeyId parent, std::wstring_view name) {
  Database::ChildKey key{parent, Fold(name)};
  Database::Query q(db_, "INSERT INTO keys(parent, name, fold, written) VALUES (?, ?, ?, ?)");
  q.Bind(1, parent).Bind(2, ToUtf8(name)).Bind(3, key.fold).Bind(4, Now()).Step();
  const KeyId id = q.LastId();
  Touch(parent);
  db_.children.insert_or_assign(std::move(key), id);
  db_.alive.insert(id);
  return id;
}

std::wstring Session::KeyName(KeyId id) {
  Database::Query q(db_, "SELECT name FROM keys WHERE id = ?");
  if (!q.Bind(1, id).Step()) return {};
  return FromUtf8(q.Text(0));
}

std::vector<std::wstring> Session::ChildNames(KeyId id) {
  Database::Query q(db_, "SELECT name FROM keys WHERE parent = ? ORDER BY fold");
  q.Bind(1, id);
  std::vector<std::wstring> names;
  while (q.Step()) names.push_back(FromUtf8(q.Text(0)));
  return names;
}

std::optional<std::wstring> Session::ChildNameAt(KeyId id, DWORD index) {
  Database::Query q(db_, "SELECT name FROM keys WHERE parent = ? ORDER BY fold LIMIT 1 OFFSET ?");
  if (!q.Bind(1, id).Bind(2, static_cast<std::int64_t>(index)).Step()) return std::nullopt;
  return FromUtf8(q.Text(0));
}

std::optional<std::wstring> Session::ChildNameAfter(KeyId id, const std::wstring& name) {
  Database::Query q(db_, "SELECT name FROM keys WHERE parent = ? AND fold > ? ORDER BY fold LIMIT 1");
  if (!q.Bind(1, id).Bind(2, Fold(name)).Step()) return std::nullopt;
  return FromUtf8(q.Text(0));
}

bool Session::HasChildren(KeyId id) {
  Database::Query q(db_, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
  return q.Bind(1, id).Step();
}

void Session::RemoveKey(KeyId id) {
  const auto known = Forget(id);
  RemoveRows(id, false);
  if (known) Touch(known->parent);
}

void Session::RemoveTree(KeyId id) {
  const auto known = Forget(id);
  RemoveRows(id, known && known->hasChildren);
  if (known) Touch(known->parent);
}

void Session::RemoveChildTrees(KeyId parent, const std::vector<std::wstring>& names) {
  std::unordered_set<std::string, FoldHash, std::equal_to<>> folds;  // a name given twice is one
  for (const std::wstring& name : names) folds.insert(Fold(name));
  std::vector<KeyId> ids;
  std::int64_t children = 0;
  {
    Database::Query q(db_, "SELECT count(*) FROM keys WHERE parent = ?");
    if (q.Bind(1, parent).Step()) children = q.Int(0);
  }
  // Where most of the subkeys are named, one walk through them all finds them for much less than a
  // look-up of each.
  if (children <= 2 * static_cast<std::int64_t>(folds.size())) {
    Database::Query q(db_, "SELECT id, fold FROM keys WHERE parent = ?");
    q.Bind(1, parent);
    while (q.Step())
      if (folds.contains(q.TextView(1))) ids.push_back(q.Int(0));
  } else {
    for (const std::string& fold : folds) {
      Database::Query q(db_, "SELECT id FROM keys WHERE parent = ? AND fold = ?");
      if (q.Bind(1, parent).Bind(2, fold).Step()) ids.push_back(q.Int(0));
    }
  }
  if (ids.empty()) return;
  if (!db_.children.empty())
    for (const std::string& fold : folds) db_.children.erase({parent, fold});
  std::sort(ids.begin(), ids.end());
  for (size_t first = 0, last = 0; first < ids.size(); first = ++last) {
    while (last + 1 < ids.size() && ids[last + 1] == ids[last] + 1) ++last;
    RemoveRun(ids[first], ids[last]);
  }
  Touch(parent);
}

// The keys with ids `first` to `last`, with their values; one step for each table when none of them has
// subkeys.
void Session::RemoveRun(KeyId first, KeyId last) {
  bool subkeys = false;
  {
    Database::Query q(db_, "SELECT 1 FROM keys WHERE parent BETWEEN ? AND ? LIMIT 1");
    subkeys = q.Bind(1, first).Bind(2, last).Step();
  }
  if (subkeys) {
    for (KeyId id = first; id <= last; ++id) RemoveRows(id, true);
    return;
  }
  for (KeyId id = first; id <= last; ++id) db_.alive.erase(id);
  {
    Database::Query q(db_, "DELETE FROM vals WHERE key BETWEEN ? AND ?");
    q.Bind(1, first).Bind(2, last).Step();
  }
  Database::Query q(db_, "DELETE FROM keys WHERE id BETWEEN ? AND ?");
  q.Bind(1, first).Bind(2, last).Step();
}

// One statement tells the parent and whether there are subkeys, and the transaction drops its cached
// lookup of the key. Those of the keys below it are keyed by its id, which no key gets again, so that no
// lookup finds them.
std::optional<Session::Place> Session::Forget(KeyId id) {
  Database::Query q(db_,
                    "SELECT parent, fold, EXISTS (SELECT 1 FROM keys AS sub WHERE sub.parent = keys.id)"
                    " FROM keys WHERE id = ?");
  if (!q.Bind(1, id).Step()) return std::nullopt;
  if (!db_.children.empty()) db_.children.erase({q.Int(0), q.Text(1)});
  return Place{q.Int(0), q.Int(2) != 0};
}

// The key's values and its own row, and with `subkeys` everything below it.
void Session::RemoveRows(KeyId id, bool subkeys) {
  // Most keys removed whole hold no subkeys: two plain statements rather than two walks of a tree.
  if (!subkeys) {
    db_.alive.erase(id);
    RemoveValues(id);
    Database::Query q(db_, "DELETE FROM keys WHERE id = ?");
    q.Bind(1, id).Step();
    return;
  }
  db_.alive.clear();  // the keys below go too
  {
    Database::Query q(db_,
                      "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys, tree"
                      " WHERE keys.parent = tree.id) DELETE FROM vals WHERE key IN tree");
    q.Bind(1, id).Step();
  }
  Database::Query q(db_,
                    "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys, tree"
                    " WHERE keys.parent = tree.id) DELETE FROM keys WHERE id IN tree");
  q.Bind(1, id).Step();
}

std::int64_t Session::WriteTime(KeyId id) {
  if (const auto pending = db_.touched.find(id); pending != db_.touched.end()) return pending->second;
  Database::Query q(db_, "SELECT written FROM keys WHERE id = ?");
  return q.Bind(1, id).Step() ? q.Int(0) : 0;
}

void Session::Touch(KeyId id) {
  db_.touched.insert_or_assign(id, Now());
}

std::optional<StoredValue> Session::Value(KeyId key, std::wstring_view name) {
  Database::Query q(db_, "SELECT name, type, data FROM vals WHERE key = ? AND fold = ?");
  if (!q.Bind(1, key).Bind(2, Fold(name)).Step()) return std::nullopt;
  return ReadValue(q, 0);
}

std::vector<StoredValue> Session::Values(KeyId key) {
  Database::Query q(db_, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY id");
  q.Bind(1, key);
  std::vector<StoredValue> values;
  while (q.Step()) values.push_back(ReadValue(q, 0));
  return values;
}

std::vector<SubkeyValueRow> Session::SubkeyValues(KeyId key) {
  Database::Query q(
      db_,
      "SELECT keys.name, vals.name, vals.type, vals.data FROM keys JOIN vals ON vals.key = keys.id"
      " WHERE keys.parent = ? ORDER BY keys.fold, vals.id");
  q.Bind(1, key);
  std::vector<SubkeyValueRow> rows;
  while (q.Step()) rows.push_back({FromUtf8(q.Text(0)), ReadValue(q, 1)});
  return rows;
}

std::optional<ValueRow> Session::ValueAt(KeyId key, DWORD index) {
  Database::Query q(db_, "SELECT name, type, data, id FROM vals WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?");
  if (!q.Bind(1, key).Bind(2, static_cast<std::int64_t>(index)).Step()) return std::nullopt;
  return ValueRow{q.Int(3), ReadValue(q, 0)};
}

std::optional<ValueRow> Session::ValueAfter(KeyId key, std::int64_t row) {
  Database::Query q(db_,
                    "SELECT name, type, data, id FROM vals WHERE key = ? AND id > ? ORDER BY id LIMIT 1");
  if (!q.Bind(1, key).Bind(2, row).Step()) return std::nullopt;
  return ValueRow{q.Int(3), ReadValue(q, 0)};
}

void Session::PutValue(KeyId key, std::wstring_view name, DWORD type, std::string_view data) {
  // An existing value keeps its place in the enumeration order (and its name's case).
  Database::Query q(db_,
                    "INSERT INTO vals(key, name, fold, type, data) VALUES (?, ?, ?, ?, ?)"
                    " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  q.Bind(1, key).Bind(2, ToUtf8(name)).Bind(3, Fold(name)).Bind(4, static_cast<std::int64_t>(type));
  q.BindBlob(5, data).Step();
  Touch(key);
}

bool Session::RemoveValue(KeyId key, std::wstring_view name) {
  Database::Query q(db_, "DELETE FROM vals WHERE key = ? AND fold = ?");
  q.Bind(1, key).Bind(2, Fold(name)).Step();
  const bool removed = q.Changes() > 0;
  if (removed) Touch(key);
  return removed;
}

void Session::RemoveValues(KeyId key) {
  Database::Query q(db_, "DELETE FROM vals WHERE key = ?");
  q.Bind(1, key).Step();
}

bool Checkpoint() {
  std::lock_guard lock(g_lock);
  if (g_database && g_database->depth > 0) return false;
  return Connect().Checkpoint();
}

namespace detail {

namespace {
thread_local std::vector<std::unique_ptr<Session>> t_transactions;
}

void BeginTransaction() {
  t_transactions.push_back(std::make_unique<Session>(true));
}

void CommitTransaction() {
  std::unique_ptr<Session> session = std::move(t_transactions.back());
  t_transactions.pop_back();
  session->Commit();
}

void RollbackTransaction() {
  t_transactions.pop_back();
}

}  // namespace detail

}  // namespace winsim::registry
