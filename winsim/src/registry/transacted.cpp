// Transactions and the keys opened in them. A transacted key's writes wait in
// its transaction, in memory, until the commit applies them in one transaction
// of the registry database; so a process that ends first leaves nothing.
#include "transacted.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/fail_with.h>
#include <winsim/handles.h>
#include <winsim/ktm.h>
#include <winsim/machine.h>
#include <winsim/text.h>

#include "call_support.h"
#include "store.h"

namespace winsim::registry {
namespace {

// Where a transacted key is: the key it was opened from (a handle of its own,
// so that the caller may close theirs before the commit) and the subkey below it.
class Place {
 public:
  Place(HKEY base, LPCWSTR subkey, REGSAM sam, bool create)
      : base_(handles::Find(reinterpret_cast<HANDLE>(base))
                  ? reinterpret_cast<HKEY>(handles::Duplicate(reinterpret_cast<HANDLE>(base)))
                  : base),
        owned_(base_ != base),
        subkey_(subkey ? subkey : L""),
        view_(sam & KEY_WOW64_RES),
        create_(create) {}
  ~Place() {
    if (owned_) RegCloseKey(base_);
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  // The stored key for `access`; with `make`, made when the transaction creates it.
  LSTATUS Open(ACCESS_MASK access, bool make, HKEY& key) const {
    if (make && create_)
      return RegCreateKeyExW(base_, subkey_.c_str(), 0, nullptr, 0, access | view_, nullptr, &key, nullptr);
    return RegOpenKeyExW(base_, subkey_.c_str(), 0, access | view_, &key);
  }

 private:
  HKEY base_;
  bool owned_;
  std::wstring subkey_;
  REGSAM view_;
  bool create_;
};

// A write waiting in a transaction: the key made, a value set, or a value deleted.
struct PendingWrite {
  enum class Kind { MakeKey, SetValue, DeleteValue };
  Kind kind = Kind::MakeKey;
  std::shared_ptr<const Place> place;
  std::wstring name;
  DWORD type = 0;
  std::string bytes;  // as the caller passed them
};

LSTATUS Apply(const PendingWrite& write) {
  HKEY key = nullptr;
  if (LSTATUS rc = write.place->Open(KEY_SET_VALUE, true, key)) return rc;
  LSTATUS rc = ERROR_SUCCESS;
  if (write.kind == PendingWrite::Kind::SetValue) {
    rc = RegSetValueExW(key, write.name.c_str(), 0, write.type,
                        reinterpret_cast<const BYTE*>(write.bytes.data()),
                        static_cast<DWORD>(write.bytes.size()));
  } else if (write.kind == PendingWrite::Kind::DeleteValue) {
    rc = RegDeleteValueW(key, write.name.c_str());
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;  // deleted meanwhile: the end is the same
  }
  RegCloseKey(key);
  return rc;
}

// A write refused while the commit applies the transaction's writes.
struct Refused {
  LSTATUS code;
};

class KtmTransaction : public KernelObject {
 public:
  // Closing the last handle without a commit rolls back.
  void OnClose() override { Rollback(); }

  bool Active() {
    std::lock_guard lock(mutex_);
    return state_ == State::Active;
  }

  LSTATUS Add(PendingWrite write) {
    std::lock_guard lock(mutex_);
    if (state_ != State::Active) return ERROR_TRANSACTION_NOT_ACTIVE;
    writes_.push_back(std::move(write));
    return ERROR_SUCCESS;
  }

  // The last value write pending for the value `name` of `place`.
  std::optional<PendingWrite> PendingValue(const Place* place, std::wstring_view name) {
    std::lock_guard lock(mutex_);
    for (auto it = writes_.rbegin(); it != writes_.rend(); ++it)
      if (it->place.get() == place && it->kind != PendingWrite::Kind::MakeKey && EqualsNoCase(it->name, name))
        return *it;
    return std::nullopt;
  }

  LSTATUS Commit() {
    std::lock_guard lock(mutex_);
    if (LSTATUS rc = NotActive()) return rc;
    const std::vector<PendingWrite> writes = std::move(writes_);
    writes_.clear();
    state_ = State::RolledBack;  // unless every write goes in
    try {
      Transaction([&] {
        for (const PendingWrite& write : writes)
          if (LSTATUS rc = Apply(write)) throw Refused{rc};
      });
    } catch (const Refused& refused) {
      return refused.code;
    } catch (const StoreError&) {
      return ERROR_REGISTRY_IO_FAILED;
    } catch (const MachineError&) {
      return ERROR_REGISTRY_IO_FAILED;
    }
    state_ = State::Committed;
    return ERROR_SUCCESS;
  }

  LSTATUS Rollback() {
    std::lock_guard lock(mutex_);
    if (LSTATUS rc = NotActive()) return rc;
    writes_.clear();
    state_ = State::RolledBack;
    return ERROR_SUCCESS;
  }

 private:
  enum class State { Active, Committed, RolledBack };

  LSTATUS NotActive() const {
    if (state_ == State::Committed) return ERROR_TRANSACTION_ALREADY_COMMITTED;
    if (state_ == State::RolledBack) return ERROR_TRANSACTION_ALREADY_ABORTED;
    return ERROR_SUCCESS;
  }

  std::mutex mutex_;
  State state_ = State::Active;
  std::vector<PendingWrite> writes_;
};

struct TransactedKey : KernelObject {
  std::shared_ptr<KtmTransaction> transaction;
  std::shared_ptr<const Place> place;
  ACCESS_MASK access = 0;
};

std::shared_ptr<TransactedKey> Transacted(HKEY key) {
  return handles::Get<TransactedKey>(reinterpret_cast<HANDLE>(key));
}

// The value `name` as the key's transaction sees it: its write pending through
// the key, else the stored value.
LSTATUS ReadValue(const TransactedKey& key, std::wstring_view name, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (auto pending = key.transaction->PendingValue(key.place.get(), name)) {
    if (pending->kind == PendingWrite::Kind::DeleteValue) return ERROR_FILE_NOT_FOUND;
    if (type) *type = pending->type;
    return CopyData(pending->bytes, data, size);
  }
  HKEY stored = nullptr;
  if (LSTATUS rc = key.place->Open(KEY_QUERY_VALUE, false, stored)) return rc;
  const std::wstring text(name);
  const LSTATUS rc = RegQueryValueExW(stored, text.c_str(), nullptr, type, data, size);
  RegCloseKey(stored);
  return rc;
}

// The key at `lpSubKey` below `hKey` opened in `hTransaction`, once `check` (a
// call on the stored keys, undone) has answered ERROR_SUCCESS.
template <class Check>
LSTATUS OpenTransacted(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, PHKEY phkResult, HANDLE hTransaction,
                       bool create, Check&& check) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  auto transaction = handles::Get<KtmTransaction>(hTransaction);
  if (!transaction) return ERROR_INVALID_HANDLE;
  if (!transaction->Active()) return ERROR_TRANSACTION_NOT_ACTIVE;
  LSTATUS rc = ERROR_SUCCESS;
  try {
    Transaction([&] {
      rc = check();
      throw Refused{rc};  // undoes whatever the check made
    });
  } catch (const Refused&) {
  } catch (const StoreError&) {
    return ERROR_REGISTRY_IO_FAILED;
  } catch (const MachineError&) {
    return ERROR_REGISTRY_IO_FAILED;
  }
  if (rc) return rc;
  auto key = std::make_shared<TransactedKey>();
  key->transaction = transaction;
  auto place = std::make_shared<const Place>(hKey, lpSubKey, samDesired, create);
  key->place = place;
  key->access = NormalizeAccess(samDesired);
  if (create) {
    if (LSTATUS added = transaction->Add({PendingWrite::Kind::MakeKey, place, {}, 0, {}})) return added;
  }
  *phkResult = reinterpret_cast<HKEY>(handles::Insert(std::move(key)));
  return ERROR_SUCCESS;
}

}  // namespace

bool IsTransactedKey(HKEY key) {
  return Transacted(key) != nullptr;
}

std::optional<LSTATUS> SetTransactedValue(HKEY hKey, std::wstring_view name, DWORD type, const BYTE* data,
                                          DWORD size) {
  auto key = Transacted(hKey);
  if (!key) return std::nullopt;
  if (!(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::string bytes = data ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
  return key->transaction->Add(
      {PendingWrite::Kind::SetValue, key->place, std::wstring(name), type, std::move(bytes)});
}

std::optional<LSTATUS> DeleteTransactedValue(HKEY hKey, std::wstring_view name) {
  auto key = Transacted(hKey);
  if (!key) return std::nullopt;
  if (!(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (LSTATUS rc = ReadValue(*key, name, nullptr, nullptr, nullptr)) return rc;
  return key->transaction->Add({PendingWrite::Kind::DeleteValue, key->place, std::wstring(name), 0, {}});
}

std::optional<LSTATUS> QueryTransactedValue(HKEY hKey, std::wstring_view name, LPDWORD type, LPBYTE data,
                                            LPDWORD size) {
  auto key = Transacted(hKey);
  if (!key) return std::nullopt;
  if (!(key->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  return ReadValue(*key, name, type, data, size);
}

}  // namespace winsim::registry

using namespace winsim;
using namespace winsim::registry;

HANDLE CreateTransaction(const void*, GUID*, DWORD, DWORD, DWORD, DWORD, LPWSTR) {
  return handles::Insert(std::make_shared<KtmTransaction>());
}

BOOL CommitTransaction(HANDLE TransactionHandle) {
  auto transaction = handles::Get<KtmTransaction>(TransactionHandle);
  if (!transaction) return FailWith(ERROR_INVALID_HANDLE);
  if (LSTATUS rc = transaction->Commit()) return FailWith(rc);
  return TRUE;
}

BOOL RollbackTransaction(HANDLE TransactionHandle) {
  auto transaction = handles::Get<KtmTransaction>(TransactionHandle);
  if (!transaction) return FailWith(ERROR_INVALID_HANDLE);
  if (LSTATUS rc = transaction->Rollback()) return FailWith(rc);
  return TRUE;
}

LSTATUS RegCreateKeyTransactedW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR lpClass, DWORD dwOptions,
                                REGSAM samDesired, const void* lpSecurityAttributes, PHKEY phkResult,
                                LPDWORD lpdwDisposition, HANDLE hTransaction, PVOID) {
  return OpenTransacted(hKey, lpSubKey, samDesired, phkResult, hTransaction, true, [&] {
    HKEY probe = nullptr;
    const LSTATUS rc = RegCreateKeyExW(hKey, lpSubKey, 0, lpClass, dwOptions, samDesired,
                                       lpSecurityAttributes, &probe, lpdwDisposition);
    if (rc == ERROR_SUCCESS) RegCloseKey(probe);
    return rc;
  });
}

LSTATUS RegOpenKeyTransactedW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                              PHKEY phkResult, HANDLE hTransaction, PVOID) {
  return OpenTransacted(hKey, lpSubKey, samDesired, phkResult, hTransaction, false, [&] {
    HKEY probe = nullptr;
    const LSTATUS rc = RegOpenKeyExW(hKey, lpSubKey, ulOptions, samDesired, &probe);
    if (rc == ERROR_SUCCESS) RegCloseKey(probe);
    return rc;
  });
}
