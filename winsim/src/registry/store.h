// The registry database of a machine: keys and values in SQLite (WAL mode).
//
// A process keeps one connection per machine, guarded by one recursive lock;
// every use happens inside a Session, which is a transaction (nested sessions
// join the outer one). Key ids are never reused, so a handle that holds the id
// of a deleted key can tell that it was deleted.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <winsim/types.h>

namespace winsim::registry {

using KeyId = std::int64_t;

inline constexpr KeyId kMachineRoot = 1;  // HKEY_LOCAL_MACHINE
inline constexpr KeyId kUsersRoot = 2;    // HKEY_USERS

// A failure of the database itself (I/O, corruption, a lock that never came).
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct StoredValue {
  std::wstring name;
  DWORD type = 0;
  std::string data;  // the bytes Windows stores (strings as UTF-16LE)
};

// A stored value with its row, which orders the key's values by creation.
struct ValueRow {
  std::int64_t row = 0;
  StoredValue value;
};

// A stored value of a subkey, with the subkey's name.
struct SubkeyValueRow {
  std::wstring subkey;
  StoredValue value;
};

class Database;

// One transaction on the current machine's registry.
class Session {
 public:
  // A writing session starts an immediate transaction, so that it waits for
  // other writers before it reads anything.
  explicit Session(bool write);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Commits when this is the outermost session; otherwise the outer one decides.
  void Commit();

  bool KeyAlive(KeyId id);
  std::optional<KeyId> Child(KeyId parent, std::wstring_view name);
  KeyId AddChild(KeyId parent, std::wstring_view name);
  std::wstring KeyName(KeyId id);
  std::vector<std::wstring> ChildNames(KeyId id);  // ascending, without regard to case
  std::optional<std::wstring> ChildNameAt(KeyId id, DWORD index);
  // The key's next subkey after `name` in the order of ChildNames: an enumeration's step.
  std::optional<std::wstring> ChildNameAfter(KeyId id, const std::wstring& name);
  bool HasChildren(KeyId id);
  void RemoveKey(KeyId id);   // the key and its values; the caller checks for subkeys
  void RemoveTree(KeyId id);  // the key, its values and everything below it
  // The subkeys `names` of `parent` that exist, as RemoveTree removes each. Those whose ids follow each
  // other, as keys made together have, go a run at a time.
  void RemoveChildTrees(KeyId parent, const std::vector<std::wstring>& names);
  std::int64_t WriteTime(KeyId id);

  std::optional<StoredValue> Value(KeyId key, std::wstring_view name);
  std::vector<StoredValue> Values(KeyId key);  // in creation order
  // The values of every subkey of the key: subkeys in the order of ChildNames, each one's values in creation
  // order. A subkey without values has no row.
  std::vector<SubkeyValueRow> SubkeyValues(KeyId key);
  std::optional<ValueRow> ValueAt(KeyId key, DWORD index);
  // The key's next value after row `row`: an enumeration's step that skips no rows.
  std::optional<ValueRow> ValueAfter(KeyId key, std::int64_t row);
  void PutValue(KeyId key, std::wstring_view name, DWORD type, std::string_view data);
  bool RemoveValue(KeyId key, std::wstring_view name);
  void RemoveValues(KeyId key);

 private:
  void Touch(KeyId id);
  // Where a key that is being removed stands.
  struct Place {
    KeyId parent = 0;
    bool hasChildren = false;
  };
  std::optional<Place> Forget(KeyId id);
  void RemoveRows(KeyId id, bool subkeys);
  void RemoveRun(KeyId first, KeyId last);
  Database& db_;
  bool done_ = false;
};

}  // namespace winsim::registry
