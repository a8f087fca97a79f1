// The registry calls over the machine's registry database.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/machine.h>
#include <winsim/registry.h>
#include <winsim/subkeys.h>
#include <winsim/text.h>

#include "call_support.h"
#include "store.h"
#include "stored_values.h"
#include "transacted.h"
#include "views.h"

namespace winsim::registry {

// Follows the registry's size protocol: without `data` just the size is told, and a buffer that is
// too small gets the needed size with ERROR_MORE_DATA and no bytes. For 10 bytes and a *size of 4,
// nothing is copied and *size becomes 10.
LSTATUS CopyData(const std::string& bytes, LPBYTE data, LPDWORD size) {
  const auto needed = static_cast<DWORD>(bytes.size());
  if (!data) {
    if (size) *size = needed;
    return ERROR_SUCCESS;
  }
  if (!size) return ERROR_INVALID_PARAMETER;
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (needed) std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

// Replaces the generic rights by concrete key rights, so that CheckRights and Refusals can compare
// plain bits. The view flags are taken out because they choose a view and grant nothing.
// GENERIC_READ, for example, becomes KEY_READ, and MAXIMUM_ALLOWED becomes KEY_ALL_ACCESS.
ACCESS_MASK NormalizeAccess(REGSAM sam) {
  ACCESS_MASK access =
      sam & ~(KEY_WOW64_RES | MAXIMUM_ALLOWED | GENERIC_ALL | GENERIC_EXECUTE | GENERIC_WRITE | GENERIC_READ);
  if (sam & (GENERIC_ALL | MAXIMUM_ALLOWED)) access |= KEY_ALL_ACCESS;
  if (sam & (GENERIC_READ | GENERIC_EXECUTE)) access |= KEY_READ;
  if (sam & GENERIC_WRITE) access |= KEY_WRITE;
  return access;
}

namespace {

// Classes is a merged view without storage of its own: its keys lie below Machine and Users, so a
// Location's hive is one of those two.
enum class Root { Machine, Users, Classes };

// One of these bits is enough for a request to count as writing in Refusals.
constexpr ACCESS_MASK kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;
constexpr ACCESS_MASK kAllRights = KEY_ALL_ACCESS;

// Windows' limits: names in characters; levels counted from the registry's
// top, on which HKEY_LOCAL_MACHINE and HKEY_USERS stand at level 2.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;
// Checked as path parts + kRootLevels: a stored path of 510 parts reaches 512 and is allowed, one
// of 511 is refused.
constexpr size_t kMaxKeyLevels = 512;
constexpr size_t kRootLevels = 2;

// Where a handle's enumeration of values stands: the index it answered last
// and that value's row, so that asking for the next index is one step, as on
// Windows, not a count from the first value.
struct ValueCursor {
  // Held over both the lookup and the update, because threads that use the same handle share the
  // cursor.
  std::mutex mutex;
  KeyId key = 0;
  DWORD index = 0;
  std::int64_t row = 0;
};

// Where a handle's enumeration of subkeys stands: the index it answered last
// and that subkey's name, while the key's subkeys are as they were then (its
// write time unchanged).
struct KeyCursor {
  std::mutex mutex;
  KeyId key = 0;
  DWORD index = 0;
  std::int64_t written = 0;
  std::wstring name;
};

// An open key. `id` is the key that reads look at first and writes go to;
// for HKEY_CLASSES_ROOT, `merged` is the machine's copy behind the user's.
// Copies of an open key share its cursors, which the handle gets when it is published.
struct RegKey : KernelObject {
  Root root = Root::Machine;
  Path path;  // below the root as the caller sees it (HKCU: starts with the user's SID)
  bool view32 = false;
  ACCESS_MASK access = 0;
  KeyId id = 0;
  // 0 when there is no second copy; the code tests it as a flag before using it as an id.
  KeyId merged = 0;
  bool predefined = false;
  std::shared_ptr<ValueCursor> cursor;
  std::shared_ptr<KeyCursor> keyCursor;
};

// A stored location: the root's id and the stored path below it.
struct Location {
  KeyId root;
  Path path;
  Root hive;
};

// A 32-bit machine has a single view, so there the view asked for makes no difference to where a
// key is stored.
bool Redirects() {
  return Machine::Current().Is64Bit();
}

// nullopt means that the caller named no view, and the base key's view then applies. With both
// flags set the 32-bit view wins.
std::optional<bool> ViewOf(REGSAM sam) {
  if (sam & KEY_WOW64_32KEY) return true;
  if (sam & KEY_WOW64_64KEY) return false;
  return std::nullopt;
}

// Maps a path as the caller sees it to where it is stored. RegKey keeps the caller's path, not
// this one, so that the mapping can be made afresh when a subkey is asked for in another view.
Location MachineLocation(const Path& logical, bool view32) {
  return {kMachineRoot, view32 && Redirects() ? MachinePath32(logical) : logical, Root::Machine};
}

Location UsersLocation(const Path& logical, bool view32) {
  return {kUsersRoot, view32 && Redirects() ? UsersPath32(logical) : logical, Root::Users};
}

Path Concat(Path head, const Path& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The user's own classes lie below their SID in HKEY_USERS, so the path gets three parts in front
// before the view is applied.
Location UserClasses(const Path& logical, bool view32) {
  return UsersLocation(Concat({Machine::Current().UserSid(), L"Software", L"Classes"}, logical), view32);
}

Location MachineClasses(const Path& logical, bool view32) {
  return MachineLocation(Concat({L"SOFTWARE", L"Classes"}, logical), view32);
}

// The stored location of a key below HKEY_LOCAL_MACHINE or HKEY_USERS.
Location HiveLocation(Root root, const Path& logical, bool view32) {
  // Root::Classes would fall to the users' side here, so callers deal with that root before they
  // come to this point.
  return root == Root::Machine ? MachineLocation(logical, view32) : UsersLocation(logical, view32);
}

// Descends one part at a time. An empty path gives the starting id itself, and that id may be an
// open key's as well as a root's, which Locate uses to shorten the walk.
std::optional<KeyId> Find(Session& s, const Location& where) {
  KeyId id = where.root;
  for (const auto& part : where.path) {
    auto child = s.Child(id, part);
    if (!child) return std::nullopt;
    id = *child;
  }
  return id;
}

// `created` tells whether at least one part was added. For A\B\C with just A present, B and C are
// added below it and `created` is true; if the whole path exists it stays false.
KeyId FindOrCreate(Session& s, const Location& where, bool& created) {
  KeyId id = where.root;
  created = false;
  for (const auto& part : where.path) {
    if (auto child = s.Child(id, part)) {
      id = *child;
    } else {
      id = s.AddChild(id, part);
      created = true;
    }
  }
  return id;
}

// Refusals that machine.json asks for ("failures"/"registry"/"denyOpen" and
// "denyWrite": stored key paths such as "HKLM\SOFTWARE\WOW6432Node\X", which
// cover the key and everything below it) and those of a user without
// administrator rights (no writing to HKLM or to other users' keys), read once
// for the keys of one call.
class Refusals {
 public:
  Refusals() : machine_(Machine::Current()) {
    const auto setting = machine_.Setting("/failures/registry");
    if (!setting) return;
    // Parsing is told not to throw: malformed JSON gives a value that is no object, and the
    // machine then has no configured refusals.
    const auto doc = nlohmann::json::parse(*setting, nullptr, false);
    if (!doc.is_object()) return;
    if (doc.contains("denyOpen")) denyOpen_ = Lists(doc["denyOpen"]);
    if (doc.contains("denyWrite")) denyWrite_ = Lists(doc["denyWrite"]);
  }

  // Whether some keys cannot be opened at all.
  bool RefusesOpening() const { return !denyOpen_.empty(); }

  // Whether some key may be refused for `access`.
  bool MayDeny(ACCESS_MASK access) const { return WritesUnprivileged(access) || Listed(access); }

  bool Denied(const Location& where, ACCESS_MASK access) const {
    if (WritesUnprivileged(access)) {
      // Without administrator rights, writing to the machine's hive is refused wherever the key
      // stands.
      if (where.hive == Root::Machine) return true;
      // The first part of a path below HKEY_USERS is a user's SID. An empty path is HKEY_USERS
      // itself, which belongs to no single user.
      if (where.path.empty() || !EqualsNoCase(where.path[0], machine_.UserSid())) return true;
    }
    if (!Listed(access)) return false;
    const Path full = Concat({where.hive == Root::Machine ? L"HKLM" : L"HKU"}, where.path);
    // denyOpen refuses whatever the access is, while denyWrite counts only for a request with a
    // write right. A key listed in denyWrite can therefore still be opened with KEY_READ.
    return Covers(denyOpen_, full) || (Writes(access) && Covers(denyWrite_, full));
  }

 private:
  static bool Writes(ACCESS_MASK access) { return (access & kWriteRights) != 0; }

  // A user without administrator rights writes only below their own key.
  bool WritesUnprivileged(ACCESS_MASK access) const { return Writes(access) && !machine_.IsAdmin(); }

  // Whether machine.json lists keys that may be refused for `access`.
  bool Listed(ACCESS_MASK access) const {
    // Spares Denied the building and comparing of the full path when no list could refuse this
    // access.
    return !denyOpen_.empty() || (Writes(access) && !denyWrite_.empty());
  }

  // Entries that are not strings or that name no key are skipped, so one bad entry does not
  // disable the others.
  static std::vector<Path> Lists(const nlohmann::json& list) {
    std::vector<Path> paths;
    if (!list.is_array()) return paths;
    for (const auto& entry : list) {
      if (!entry.is_string()) continue;
      Path denied = SplitPath(FromUtf8(entry.get<std::string>()));
      if (denied.empty()) continue;
      // The long root names are shortened to the form that Denied puts in front of a path;
      // otherwise such an entry would match nothing.
      if (EqualsNoCase(denied[0], L"HKEY_LOCAL_MACHINE")) denied[0] = L"HKLM";
      if (EqualsNoCase(denied[0], L"HKEY_USERS")) denied[0] = L"HKU";
      paths.push_back(std::move(denied));
    }
    return paths;
  }

  // Compares whole parts from the front, without regard to case. HKLM\SOFTWARE\App covers
  // HKLM\SOFTWARE\App\X but not HKLM\SOFTWARE\Application, and a listed path longer than `full`
  // cannot cover it.
  static bool Covers(const std::vector<Path>& list, const Path& full) {
    for (const Path& denied : list) {
      if (denied.size() > full.size()) continue;
      bool match = true;
      for (size_t i = 0; i < denied.size() && match; ++i) match = EqualsNoCase(denied[i], full[i]);
      if (match) return true;
    }
    return false;
  }

  const Machine& machine_;
  std::vector<Path> denyOpen_, denyWrite_;
};

// For calls that check a single location. Calls that check many keep one Refusals instead, because
// constructing it reads and parses the setting.
bool Denied(const Location& where, ACCESS_MASK access) {
  return Refusals().Denied(where, access);
}

// The root handles are consecutive numbers in the Windows headers, from HKEY_CLASSES_ROOT to
// HKEY_USERS, so a range check is enough. It also makes HKEY_CLASSES_ROOT the one left for the
// last branch in Resolve.
bool IsPredefined(HKEY key) {
  const auto value = reinterpret_cast<ULONG_PTR>(key);
  return value >= reinterpret_cast<ULONG_PTR>(HKEY_CLASSES_ROOT) &&
         value <= reinterpret_cast<ULONG_PTR>(HKEY_USERS);
}

// The key behind a handle, with its ids checked against the database.
LSTATUS Resolve(Session& s, HKEY key, RegKey& out) {
  if (IsPredefined(key)) {
    out = RegKey{};
    out.predefined = true;
    out.access = kAllRights;
    // On a 64-bit machine keys opened from a root land in the 32-bit view unless the caller asks
    // for the other one.
    out.view32 = Redirects();
    if (key == HKEY_LOCAL_MACHINE) {
      out.root = Root::Machine;
      out.id = kMachineRoot;
    } else if (key == HKEY_USERS) {
      out.root = Root::Users;
      out.id = kUsersRoot;
    } else if (key == HKEY_CURRENT_USER) {
      out.root = Root::Users;
      // HKEY_CURRENT_USER is treated as HKEY_USERS with the SID already in the path, so the later
      // steps need no case of their own for it.
      out.path = {Machine::Current().UserSid()};
      auto id = Find(s, UsersLocation(out.path, false));
      if (!id) return ERROR_FILE_NOT_FOUND;
      out.id = *id;
    } else {
      out.root = Root::Classes;
      auto user = Find(s, UserClasses({}, false));
      auto machine = Find(s, MachineClasses({}, false));
      if (!user && !machine) return ERROR_FILE_NOT_FOUND;
      // The user's copy leads where it exists. `merged` is set only when there are two copies, so
      // the same key is not read twice.
      out.id = user ? *user : *machine;
      out.merged = user && machine ? *machine : 0;
    }
    return ERROR_SUCCESS;
  }
  auto object = handles::Get<RegKey>(key);
  if (!object) return ERROR_INVALID_HANDLE;
  // The copy shares the handle's cursors, while the changes to its ids below do not reach the
  // published key.
  out = *object;
  if (!s.KeyAlive(out.id)) return ERROR_KEY_DELETED;
  // Losing the machine's copy just ends the merging, and the key goes on with its first copy.
  // Losing the first copy, checked above, makes the handle useless.
  if (out.merged && !s.KeyAlive(out.merged)) out.merged = 0;
  return ERROR_SUCCESS;
}

// All the needed bits must be present. A mask of two rights is refused when the key was opened
// with one of them.
LSTATUS CheckRights(const RegKey& key, ACCESS_MASK needed) {
  return (key.access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// True when neither `base` nor its subkeys in the view asked for are redirected, so that a subkey is
// found from the key itself: a walk from the root would only find the key again.
bool WalksFromKey(const RegKey& base, bool view32) {
  // Classes keys have two places and so need the full lookup. On a 64-bit machine, a key opened in
  // the 32-bit view may stand at a redirected place, so its 64-bit subkeys must be sought from the
  // root. A predefined key is exempt, since its id is the same in both views.
  return base.root != Root::Classes && (!Redirects() || (!view32 && (base.predefined || !base.view32)));
}

// The key at `sub` below `base` (nullopt: it does not exist). `where` tells
// the stored location of the key that was found.
std::optional<RegKey> Locate(Session& s, const RegKey& base, const Path& sub, bool view32, Location& where) {
  RegKey key;
  key.root = base.root;
  // Joins the paths as the caller sees them; the view is applied to the whole, since redirection
  // can depend on parts that lie in `base`.
  key.path = Concat(base.path, sub);
  key.view32 = view32;
  if (base.root == Root::Classes) {
    const Location user = UserClasses(key.path, view32);
    const Location machine = MachineClasses(key.path, view32);
    auto userId = Find(s, user);
    auto machineId = Find(s, machine);
    if (!userId && !machineId) return std::nullopt;
    // The same order as in Resolve: the user's copy first, the machine's behind it. `where`
    // follows the first copy, so the caller's check for refusals concerns the key that writes
    // would go to.
    key.id = userId ? *userId : *machineId;
    key.merged = userId && machineId ? *machineId : 0;
    where = userId ? user : machine;
    return key;
  }
  where = HiveLocation(base.root, key.path, view32);
  // Walking from `base` saves the steps above it. `where` still holds the full path, because
  // refusals and the depth checks work from the root. A key found here carries no access yet; a
  // caller that publishes it has to set that.
  auto id = WalksFromKey(base, view32) ? Find(s, {base.id, sub, where.hive}) : Find(s, where);
  if (!id) return std::nullopt;
  key.id = *id;
  return key;
}

// A fresh pair of cursors for each open: two handles to one key enumerate independently of each
// other. They are made here, not in RegKey, so predefined keys go without.
HKEY Publish(RegKey key) {
  key.cursor = std::make_shared<ValueCursor>();
  key.keyCursor = std::make_shared<KeyCursor>();
  return reinterpret_cast<HKEY>(handles::Insert(std::make_shared<RegKey>(std::move(key))));
}

// These types are stored as UTF-16LE and converted to and from wchar_t; the others pass through as
// raw bytes.
bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ || type == REG_LINK;
}

// Stored bytes as the wide calls hand them out (strings as wchar_t).
std::string ToCallerBytes(DWORD type, std::string stored) {
  if (!IsStringType(type)) return stored;
  // A lone last byte gets a zero byte behind it, so that it survives as a character: 41 00 42
  // becomes 41 00 42 00, which reads as "AB".
  if (stored.size() % 2) stored.push_back('\0');
  const std::wstring wide = FromUtf16Le(stored);
  return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
}

// A stored value as the wide calls hand it out. The size alone, asked for or too large for the buffer, is
// told without converting the value. A last odd byte of a string becomes a unit of its own, no surrogate.
LSTATUS CopyValue(DWORD type, std::string stored, LPBYTE data, LPDWORD size) {
  if (!IsStringType(type)) return CopyData(stored, data, size);
  // An upper bound, since a surrogate pair may become one wide character. A buffer with room for
  // this many needs no exact count first. Five stored bytes give 2 + 1 = 3 units, or 12 bytes
  // where wchar_t has four; a smaller buffer leads to the exact count, which may still fit.
  const size_t units = stored.size() / 2 + stored.size() % 2;
  if (!data || (size && *size < units * sizeof(wchar_t))) {
    const auto needed = static_cast<DWORD>((Utf16LeChars(stored) + stored.size() % 2) * sizeof(wchar_t));
    if (!data || *size < needed) {
      if (size) *size = needed;
      return data ? ERROR_MORE_DATA : ERROR_SUCCESS;
    }
  }
  return CopyData(ToCallerBytes(type, std::move(stored)), data, size);
}

// The way back from ToCallerBytes. The division drops bytes that do not fill a wchar_t: where that
// has four bytes, 10 bytes keep two characters. memcpy is used because `data` need not be aligned
// for wchar_t.
std::string ToStoredBytes(DWORD type, const BYTE* data, DWORD size) {
  if (!data || !size) return {};
  if (!IsStringType(type)) return std::string(reinterpret_cast<const char*>(data), size);
  std::wstring wide(size / sizeof(wchar_t), L'\0');
  std::memcpy(wide.data(), data, wide.size() * sizeof(wchar_t));
  return ToUtf16Le(wide);
}

// The user's values come first, then those of the machine's copy whose names the user's copy
// lacks, compared without case. RegEnumValueW indexes this list for merged keys, so its order
// decides which value an index gives.
std::vector<StoredValue> AllValues(Session& s, const RegKey& key) {
  std::vector<StoredValue> values = s.Values(key.id);
  if (key.merged) {
    std::set<std::wstring> seen;
    for (const auto& v : values) seen.insert(ToUpper(v.name));
    for (auto& v : s.Values(key.merged))
      if (!seen.count(ToUpper(v.name))) values.push_back(std::move(v));
  }
  return values;
}

// The value at `index` of a key without a merged copy; the step after the
// cursor when it stands right before `index`.
std::optional<StoredValue> ValueAtIndex(Session& s, const RegKey& key, DWORD index) {
  ValueCursor unshared;  // a predefined key keeps no enumeration state
  ValueCursor& cursor = key.cursor ? *key.cursor : unshared;
  const std::lock_guard lock(cursor.mutex);
  // With the cursor at index 3 of this key, index 4 is read as the row after it. Index 0, a jump,
  // a repeated index or another key goes through ValueAt.
  const bool next = index > 0 && cursor.key == key.id && cursor.index + 1 == index;
  auto found = next ? s.ValueAfter(key.id, cursor.row) : s.ValueAt(key.id, index);
  if (!found) return std::nullopt;
  // Moved only after a value was found, so asking past the end leaves the cursor at the last
  // answer.
  cursor.key = key.id;
  cursor.index = index;
  cursor.row = found->row;
  return std::move(found->value);
}

// A value in the user's copy hides the one of the same name in the machine's copy.
std::optional<StoredValue> FindValue(Session& s, const RegKey& key, std::wstring_view name) {
  auto value = s.Value(key.id, name);
  if (!value && key.merged) value = s.Value(key.merged, name);
  return value;
}

std::vector<std::wstring> AllChildNames(Session& s, const RegKey& key) {
  std::vector<std::wstring> names = s.ChildNames(key.id);
  if (key.merged) {
    for (auto& name : s.ChildNames(key.merged)) names.push_back(std::move(name));
    // The sort must be stable: the user's names were put in first and stay ahead of equal ones, so
    // unique, which keeps the first of a run, keeps the user's spelling. Sorting also brings the
    // equal names together, without which unique would miss them.
    std::stable_sort(names.begin(), names.end(),
                     [](const std::wstring& a, const std::wstring& b) { return CompareNoCase(a, b) < 0; });
    names.erase(std::unique(names.begin(), names.end(),
                            [](const std::wstring& a, const std::wstring& b) { return EqualsNoCase(a, b); }),
                names.end());
  }
  return names;
}

// The subkey at `index`; of a key without a merged copy, the step after the
// cursor when it stands right before `index`.
std::optional<std::wstring> ChildNameAt(Session& s, const RegKey& key, DWORD index) {
  if (!key.merged) {
    KeyCursor unshared;
    KeyCursor& cursor = key.keyCursor ? *key.keyCursor : unshared;
    const std::lock_guard lock(cursor.mutex);
    const std::int64_t written = s.WriteTime(key.id);
    // The write time guards the stored name: if the key has changed since the last answer, the
    // index is counted anew instead of stepping on from a name that may have moved or gone.
    const bool next =
        index > 0 && cursor.key == key.id && cursor.index + 1 == index && cursor.written == written;
    auto name = next ? s.ChildNameAfter(key.id, cursor.name) : s.ChildNameAt(key.id, index);
    if (!name) return std::nullopt;
    cursor.key = key.id;
    cursor.index = index;
    cursor.written = written;
    cursor.name = *name;
    return name;
  }
  // An index into the merged list belongs to neither copy, so the list is built again for each
  // call.
  auto names = AllChildNames(s, key);
  if (index >= names.size()) return std::nullopt;
  return names[index];
}

// Runs a registry call and turns failures of the database into Windows' registry I/O error.
template <class F>
LSTATUS Guarded(F&& body) {
  try {
    // Codes that the body returns pass through unchanged, and exceptions of other types than those
    // below are not caught. A Session inside the body is destroyed before a handler runs.
    return body();
  } catch (const StoreError&) {
    return ERROR_REGISTRY_IO_FAILED;
  } catch (const MachineError&) {
    return ERROR_REGISTRY_IO_FAILED;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// The code with which machine.json "/failures/RegSetValueExW" makes writing the value `name` fail, else
// ERROR_SUCCESS.
LSTATUS InjectedValueFailure(std::wstring_view name) {
  const auto setting = Machine::Current().Setting("/failures/RegSetValueExW");
  if (!setting) return ERROR_SUCCESS;
  const auto doc = nlohmann::json::parse(*setting, nullptr, false);
  if (!doc.is_object()) return ERROR_SUCCESS;
  // The names are compared without case, and items whose code is not an unsigned number are
  // skipped. With {"Version": 5}, writing a value called "version" returns 5 under whichever key
  // it is. A listed 0 lets the write go on.
  for (const auto& [listed, code] : doc.items())
    if (code.is_number_unsigned() && EqualsNoCase(FromUtf8(listed), name)) return code.get<LSTATUS>();
  return ERROR_SUCCESS;
}

// A null name counts as the empty one, which for values means the key's default value.
std::wstring_view NameOf(LPCWSTR name) {
  return name ? std::wstring_view(name) : std::wstring_view();
}

// *chars comes in as room including the terminator and goes out as the length without it. A name
// of 5 characters needs 6 and reports 5; if the room is too small, neither the buffer nor *chars
// is touched.
LSTATUS CopyName(const std::wstring& name, LPWSTR buffer, LPDWORD chars) {
  if (!buffer || !chars) return ERROR_INVALID_PARAMETER;
  if (name.size() + 1 > *chars) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
  *chars = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Splits the 64-bit time into its halves: 0x0000000100000002 gives a low part of 2 and a high part
// of 1.
FILETIME ToFileTime(std::int64_t value) {
  return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFF),
                  static_cast<DWORD>(static_cast<std::uint64_t>(value) >> 32)};
}

// The common body of the calls that delete a key. Without a `view` the one of `hKey` applies.
// Where a classes key has two copies, Locate's first one, the user's, is removed and the machine's
// copy stays.
LSTATUS DeleteKey(HKEY hKey, LPCWSTR lpSubKey, std::optional<bool> view, bool tree) {
  return Guarded([&]() -> LSTATUS {
    Session s(true);
    RegKey base;
    if (LSTATUS rc = Resolve(s, hKey, base)) return rc;
    const Path sub = SplitPath(NameOf(lpSubKey));
    if (base.predefined && sub.empty()) return ERROR_ACCESS_DENIED;
    Location where{};
    auto key = Locate(s, base, sub, view.value_or(base.view32), where);
    if (!key) return ERROR_FILE_NOT_FOUND;
    // One part or none means a root or a key right below it, such as HKLM\SOFTWARE or a user's SID
    // key, and those stay even for an administrator. The stored path is counted, so the rule also
    // holds for keys reached through HKEY_CURRENT_USER.
    if (where.path.size() <= 1 || Denied(where, DELETE)) return ERROR_ACCESS_DENIED;
    if (tree) {
      s.RemoveTree(key->id);
    } else {
      // Without `tree` a key that still has subkeys is refused, not emptied.
      if (s.HasChildren(key->id)) return ERROR_ACCESS_DENIED;
      s.RemoveKey(key->id);
    }
    s.Commit();
    return ERROR_SUCCESS;
  });
}

}  // namespace

// Fetches the values in one session and leaves their data in the stored form, unlike
// ReadSubkeyValues, which converts strings for the caller.
LSTATUS ReadStoredValues(HKEY hKey, std::vector<StoredValue>& values) {
  return Guarded([&]() -> LSTATUS {
    Session s(false);
    RegKey key;
    if (LSTATUS rc = Resolve(s, hKey, key)) return rc;
    if (LSTATUS rc = CheckRights(key, KEY_QUERY_VALUE)) return rc;
    values = AllValues(s, key);
    s.Commit();
    return ERROR_SUCCESS;
  });
}

// Reads the values of the key's direct subkeys in one query instead of opening each subkey. A
// subkey that could not be opened for reading is left out without an error.
LSTATUS ReadSubkeyValues(HKEY hKey, std::vector<SubkeyValue>& values) {
  return Guarded([&]() -> LSTATUS {
    Session s(false);
    RegKey key;
    if (LSTATUS rc = Resolve(s, hKey, key)) return rc;
    if (LSTATUS rc = CheckRights(key, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE)) return rc;
    // The query covers one key id, and a classes key may have two.
    if (key.root == Root::Classes) return ERROR_INVALID_PARAMETER;
    values.clear();
    const Refusals refusals;
    std::optional<std::wstring> refused;  // the last subkey refused, whose further values are left out too
    for (auto& [subkey, value] : s.SubkeyValues(key.id)) {
      if (refused && *refused == subkey) continue;
      // Without a denyOpen list no subkey can be refused for reading, which saves building a path
      // for each value.
      if (refusals.RefusesOpening()) {
        const Path path = Concat(key.path, {subkey});
        if (refusals.Denied(HiveLocation(key.root, path, key.view32), KEY_READ)) {
          refused = subkey;
          continue;
        }
      }
      values.push_back({std::move(subkey), std::move(value.name), value.type,
                        ToCallerBytes(value.type, std::move(value.data))});
    }
    s.Commit();
    return ERROR_SUCCESS;
  });
}

// Names of subkeys that do not exist are skipped, but an empty name fails the call before anything
// is removed, because it would mean the key itself.
LSTATUS DeleteSubkeyTrees(HKEY hKey, const std::vector<std::wstring>& names) {
  return Guarded([&]() -> LSTATUS {
    Session s(true);
    RegKey base;
    if (LSTATUS rc = Resolve(s, hKey, base)) return rc;
    if (base.root == Root::Classes) return ERROR_INVALID_PARAMETER;
    std::vector<Path> subs;
    subs.reserve(names.size());
    for (const std::wstring& name : names) {
      subs.push_back(SplitPath(name));
      if (subs.back().empty()) return ERROR_INVALID_PARAMETER;
    }
    const Refusals refusals;
    // Subkeys right below a key that is not a root, where none is refused, are found and removed
    // together.
    const bool direct =
        WalksFromKey(base, base.view32) && !base.path.empty() && !refusals.MayDeny(DELETE) &&
        std::all_of(subs.begin(), subs.end(), [](const Path& sub) { return sub.size() == 1; });
    // The shortcut may leave out the loop's checks: the base path has at least one part, so its
    // children have two or more, and MayDeny has ruled out a refusal for DELETE.
    if (direct) {
      std::vector<std::wstring> children;
      children.reserve(subs.size());
      for (Path& sub : subs) children.push_back(std::move(sub.front()));
      s.RemoveChildTrees(base.id, children);
      s.Commit();
      return ERROR_SUCCESS;
    }
    for (const Path& sub : subs) {
      Location where{};
      const auto key = Locate(s, base, sub, base.view32, where);
      // The key may never have existed, or it went with an earlier name in the list: after "A" has
      // been removed, "A\B" is no longer there.
      if (!key) continue;
      if (where.path.size() <= 1 || refusals.Denied(where, DELETE)) return ERROR_ACCESS_DENIED;
      s.RemoveTree(key->id);
    }
    s.Commit();
    return ERROR_SUCCESS;
  });
}

// Expects strings already in the stored form, which RegSetValueExW makes before it calls.
LSTATUS WriteStoredValue(HKEY hKey, std::wstring_view name, DWORD type, std::string_view data) {
  return Guarded([&]() -> LSTATUS {
    Session s(true);
    RegKey key;
    if (LSTATUS rc = Resolve(s, hKey, key)) return rc;
    if (LSTATUS rc = CheckRights(key, KEY_SET_VALUE)) return rc;
    if (name.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
    // A root handle has all rights without having been opened, so the check that opening makes for
    // other keys has to be made here.
    if (key.predefined && key.root == Root::Machine && !Machine::Current().IsAdmin())
      return ERROR_ACCESS_DENIED;
    s.PutValue(key.id, name, type, data);
    s.Commit();
    return ERROR_SUCCESS;
  });
}

// Writes a whole list in one session and creates missing subkeys on the way. Entries of one subkey
// should stand together, since the lookup and its checks are repeated whenever the subkey changes.
// Commit comes after the last entry, so an error return leaves without reaching it.
LSTATUS WriteSubkeyValues(HKEY hKey, const std::vector<SubkeyValue>& values) {
  return Guarded([&]() -> LSTATUS {
    Session s(true);
    RegKey base;
    if (LSTATUS rc = Resolve(s, hKey, base)) return rc;
    if (base.root == Root::Classes) return ERROR_INVALID_PARAMETER;
    if (!base.predefined && !(base.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    const Refusals refusals;
    // Points into `values`, which stays unchanged during the loop; null marks that no subkey has
    // been looked up yet.
    const std::wstring* subkey = nullptr;  // the subkey that `id` is
    KeyId id = 0;
    for (const SubkeyValue& value : values) {
      if (value.name.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
      if (!subkey || *subkey != value.subkey) {
        const Path sub = SplitPath(value.subkey);
        if (sub.empty()) return ERROR_INVALID_PARAMETER;
        for (const auto& part : sub)
          if (part.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
        const Path path = Concat(base.path, sub);
        const Location where = HiveLocation(base.root, path, base.view32);
        if (where.path.size() + kRootLevels > kMaxKeyLevels) return ERROR_INVALID_PARAMETER;
        // Both rights are asked at once, since the subkey may have to be created and is then
        // written to.
        if (refusals.Denied(where, KEY_CREATE_SUB_KEY | KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
        bool created = false;
        id = WalksFromKey(base, base.view32) ? FindOrCreate(s, {base.id, sub, where.hive}, created)
                                             : FindOrCreate(s, where, created);
        subkey = &value.subkey;
      }
      // The data comes in the caller's form, the one ReadSubkeyValues hands out, and is converted
      // here.
      s.PutValue(id, value.name, value.type,
                 ToStoredBytes(value.type, reinterpret_cast<const BYTE*>(value.data.data()),
                               static_cast<DWORD>(value.data.size())));
    }
    s.Commit();
    return ERROR_SUCCESS;
  });
}

}  // namespace winsim::registry

using namespace winsim;
using namespace winsim::registry;

// A null or empty subkey gives a new handle to the same key, with the rights asked for here.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    Session s(false);
    RegKey base;
    if (LSTATUS rc = Resolve(s, hKey, base)) return rc;
    Location where{};
    auto key = Locate(s, base, SplitPath(NameOf(lpSubKey)), ViewOf(samDesired).value_or(base.view32), where);
    if (!key) return ERROR_FILE_NOT_FOUND;
    // The granted rights are fixed here and travel with the handle; later calls test them with
    // CheckRights and do not ask Refusals again for reading or setting values.
    key->access = NormalizeAccess(samDesired);
    if (Denied(where, key->access)) return ERROR_ACCESS_DENIED;
    s.Commit();
    *phkResult = Publish(std::move(*key));
    return ERROR_SUCCESS;
  });
}

// Opens the key if it exists and creates the missing parts otherwise. Lookup and creation share
// one writing session, and the handle is published after Commit, so a failed commit hands out
// none.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const void* lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    Session s(true);
    RegKey base;
    if (LSTATUS rc = Resolve(s, hKey, base)) return rc;
    const Path sub = SplitPath(NameOf(lpSubKey));
    for (const auto& part : sub)
      if (part.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
    const bool view32 = ViewOf(samDesired).value_or(base.view32);
    const ACCESS_MASK access = NormalizeAccess(samDesired);
    Location where{};
    auto key = Locate(s, base, sub, view32, where);
    bool created = false;
    if (!key) {
      // Needed for creating only: an existing key can be opened through a base without this right.
      if (!base.predefined && !(base.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
      RegKey made;
      made.root = base.root;
      made.path = Concat(base.path, sub);
      made.view32 = view32;
      // New keys below HKEY_CLASSES_ROOT go to the machine's classes.
      if (base.root == Root::Classes)
        where = MachineClasses(made.path, view32);
      else
        where = HiveLocation(base.root, made.path, view32);
      if (where.path.size() + kRootLevels > kMaxKeyLevels) return ERROR_INVALID_PARAMETER;
      // The added right makes the request count as writing, so creating is refused where writing
      // is, even if the caller wants the new key just for reading.
      if (Denied(where, access | KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
      made.id = WalksFromKey(base, view32) ? FindOrCreate(s, {base.id, sub, where.hive}, created)
                                           : FindOrCreate(s, where, created);
      key = std::move(made);
    } else if (Denied(where, access)) {
      return ERROR_ACCESS_DENIED;
    }
    key->access = access;
    s.Commit();
    *phkResult = Publish(std::move(*key));
    // REG_CREATED_NEW_KEY is also the answer when parts above the last one had to be created.
    if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCloseKey(HKEY hKey) {
  // The roots are not entries of the handle table, so closing one succeeds and does nothing.
  if (IsPredefined(hKey)) return ERROR_SUCCESS;
  // Checks the kind of object first, so that a handle to something else, such as an event, is
  // refused and stays open.
  if (!handles::Get<RegKey>(hKey) && !IsTransactedKey(hKey)) return ERROR_INVALID_HANDLE;
  return handles::Close(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Transacted keys are asked first; an empty answer from them sends the call on to the database.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  if (auto rc = QueryTransactedValue(hKey, NameOf(lpValueName), lpType, lpData, lpcbData)) return *rc;
  return Guarded([&]() -> LSTATUS {
    Session s(false);
    RegKey key;
    if (LSTATUS rc = Resolve(s, hKey, key)) return rc;
    if (LSTATUS rc = CheckRights(key, KEY_QUERY_VALUE)) return rc;
    auto value = FindValue(s, key, NameOf(lpValueName));
    s.Commit();
    if (!value) return ERROR_FILE_NOT_FOUND;
    // Set before the data is copied, so the caller learns the type even along with
    // ERROR_MORE_DATA.
    if (lpType) *lpType = value->type;
    return CopyValue(value->type, std::move(value->data), lpData, lpcbData);
  });
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
  if (!lpData && cbData) return ERROR_NOACCESS;
  // Comes before both ways of writing, so a configured failure also strikes values of transacted
  // keys.
  if (LSTATUS rc = Guarded([&] { return InjectedValueFailure(NameOf(lpValueName)); })) return rc;
  // Gets the caller's bytes as they are, while the plain write below gets them converted to the
  // stored form.
  if (auto rc = SetTransactedValue(hKey, NameOf(lpValueName), dwType, lpData, cbData)) return *rc;
  return WriteStoredValue(hKey, NameOf(lpValueName), dwType, ToStoredBytes(dwType, lpData, cbData));
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  if (auto rc = DeleteTransactedValue(hKey, NameOf(lpValueName))) return *rc;
  return Guarded([&]() -> LSTATUS {
    Session s(true);
    RegKey key;
    if (LSTATUS rc = Resolve(s, hKey, key)) return rc;
    if (LSTATUS rc = CheckRights(key, KEY_SET_VALUE)) return rc;
    const auto name = NameOf(lpValueName);
    // The machine's copy is tried only if the user's copy has no such value. Deleting a value that
    // exists in both removes the user's one, and reads then show the machine's.
    if (!s.RemoveValue(key.id, name) && !(key.merged && s.RemoveValue(key.merged, name)))
      return ERROR_FILE_NOT_FOUND;
    s.Commit();
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return DeleteKey(hKey, lpSubKey, std::nullopt, false);
}

LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD Reserved) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return DeleteKey(hKey, lpSubKey, ViewOf(samDesired), false);
}

// With a subkey, that key goes together with its tree. Without one, the key of the handle is
// emptied of subkeys and values but remains, so the handle stays usable.
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  if (lpSubKey && *lpSubKey) return DeleteKey(hKey, lpSubKey, std::nullopt, true);
  return Guarded([&]() -> LSTATUS {
    Session s(true);
    RegKey key;
    if (LSTATUS rc = Resolve(s, hKey, key)) return rc;
    if (LSTATUS rc = CheckRights(key, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE)) return rc;
    for (const auto& name : s.ChildNames(key.id)) s.RemoveTree(*s.Child(key.id, name));
    s.RemoveValues(key.id);
    s.Commit();
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPWSTR lpClass, LPDWORD lpcchClass, FILETIME* lpftLastWriteTime) {
  return Guarded([&]() -> LSTATUS {
    Session s(false);
    RegKey key;
    if (LSTATUS rc = Resolve(s, hKey, key)) return rc;
    if (LSTATUS rc = CheckRights(key, KEY_ENUMERATE_SUB_KEYS)) return rc;
    auto name = ChildNameAt(s, key, dwIndex);
    if (!name) return ERROR_NO_MORE_ITEMS;
    // Too small a buffer fails here with the cursor already on this index; asking for the same
    // index again is no step forward, so it is looked up by its number.
    if (LSTATUS rc = CopyName(*name, lpName, lpcchName)) return rc;
    if (lpClass && lpcchClass) {
      if (*lpcchClass < 1) return ERROR_MORE_DATA;
      // Keys have no class here, so an empty one is reported.
      lpClass[0] = L'\0';
      *lpcchClass = 0;
    }
    if (lpftLastWriteTime) {
      // The time is that of the subkey, not of the key listed, and is looked up in the same order
      // as elsewhere: first copy, then the merged one.
      auto child = s.Child(key.id, *name);
      if (!child && key.merged) child = s.Child(key.merged, *name);
      *lpftLastWriteTime = ToFileTime(child ? s.WriteTime(*child) : 0);
    }
    s.Commit();
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumKeyW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD cchName) {
  // The call passes its size by value, so the length that comes back ends in this local variable.
  DWORD chars = cchName;
  return RegEnumKeyExW(hKey, dwIndex, lpName, &chars, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                      LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    Session s(false);
    RegKey key;
    if (LSTATUS rc = Resolve(s, hKey, key)) return rc;
    if (LSTATUS rc = CheckRights(key, KEY_QUERY_VALUE)) return rc;
    std::optional<StoredValue> value;
    // Merged keys are indexed in the combined list, built for each call; other keys use the
    // handle's cursor.
    if (key.merged) {
      auto all = AllValues(s, key);
      if (dwIndex < all.size()) value = std::move(all[dwIndex]);
    } else {
      value = ValueAtIndex(s, key, dwIndex);
    }
    s.Commit();
    if (!value) return ERROR_NO_MORE_ITEMS;
    // The name goes first: if it does not fit, the type and the data are left untouched.
    if (LSTATUS rc = CopyName(value->name, lpValueName, lpcchValueName)) return rc;
    if (lpType) *lpType = value->type;
    return CopyValue(value->type, std::move(value->data), lpData, lpcbData);
  });
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                         LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                         LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                         LPDWORD lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime) {
  return Guarded([&]() -> LSTATUS {
    Session s(false);
    RegKey key;
    if (LSTATUS rc = Resolve(s, hKey, key)) return rc;
    if (LSTATUS rc = CheckRights(key, KEY_QUERY_VALUE)) return rc;
    // Only what the caller asks for is read: a count of values needs neither the subkeys nor the data.
    const auto children =
        lpcSubKeys || lpcbMaxSubKeyLen ? AllChildNames(s, key) : std::vector<std::wstring>();
    const auto values =
        lpcValues || lpcbMaxValueNameLen || lpcbMaxValueLen ? AllValues(s, key) : std::vector<StoredValue>();
    const auto written = lpftLastWriteTime ? s.WriteTime(key.id) : 0;
    s.Commit();
    if (lpClass && lpcchClass) {
      if (*lpcchClass < 1) return ERROR_MORE_DATA;
      lpClass[0] = L'\0';
    }
    if (lpcchClass) *lpcchClass = 0;
    DWORD maxChild = 0, maxName = 0, maxData = 0;
    // Lengths leave out the terminator, so a buffer for the longest name needs one character more.
    for (const auto& name : children) maxChild = std::max(maxChild, static_cast<DWORD>(name.size()));
    for (const auto& v : values) {
      maxName = std::max(maxName, static_cast<DWORD>(v.name.size()));
      // Measured in the caller's form, because stored strings may differ in size from what
      // RegQueryValueExW returns: "AB" is 4 bytes stored, but 8 where wchar_t has four bytes.
      maxData = std::max(maxData, static_cast<DWORD>(ToCallerBytes(v.type, v.data).size()));
    }
    if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(children.size());
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxChild;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
    if (lpcValues) *lpcValues = static_cast<DWORD>(values.size());
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxName;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = maxData;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = ToFileTime(written);
    return ERROR_SUCCESS;
  });
}
