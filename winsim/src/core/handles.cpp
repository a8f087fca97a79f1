/*
 * Keeps the process-wide table from handle values to shared kernel objects, behind one mutex.
 * Several handles may name one object, so a count per object decides when the last one closes and
 * OnClose runs.
 */
#include <winsim/errors.h>
#include <winsim/handles.h>

#include <map>
#include <mutex>

namespace winsim::handles {
namespace {

struct Table {
  std::mutex mutex;
  std::map<ULONG_PTR, std::shared_ptr<KernelObject>> entries;
  std::map<KernelObject*, int> openCount;
  ULONG_PTR next = 0x100;
};

Table& GetTable() {
  static Table* table = new Table;  // outlives static destructors of other objects
  return *table;
}

}  // namespace

HANDLE Insert(std::shared_ptr<KernelObject> object) {
  Table& t = GetTable();
  std::lock_guard lock(t.mutex);
  const ULONG_PTR value = t.next;
  // Values go 0x100, 0x104, 0x108 and are not handed out again, so a closed handle cannot find a
  // later object.
  t.next += 4;
  ++t.openCount[object.get()];
  t.entries.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> Find(HANDLE handle) {
  Table& t = GetTable();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(reinterpret_cast<ULONG_PTR>(handle));
  return it == t.entries.end() ? nullptr : it->second;
}

bool Close(HANDLE handle) {
  std::shared_ptr<KernelObject> object;
  bool last = false;
  {
    Table& t = GetTable();
    std::lock_guard lock(t.mutex);
    auto it = t.entries.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == t.entries.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    // Taken out of the table so that OnClose, and the object's destruction if this was the last
    // reference, run after the mutex is released; the mutex is not recursive, and either may use
    // handles itself.
    object = std::move(it->second);
    t.entries.erase(it);
    if (--t.openCount[object.get()] == 0) {
      t.openCount.erase(object.get());
      last = true;
    }
  }
  if (last) object->OnClose();
  return true;
}

HANDLE Duplicate(HANDLE handle) {
  auto object = Find(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return Insert(std::move(object));
}

}  // namespace winsim::handles

BOOL CloseHandle(HANDLE handle) {
  // The pseudo handles -1 and -2 are never in the table; closing them succeeds without effect.
  if (handle == GetCurrentProcess() || handle == GetCurrentThread()) return TRUE;
  return winsim::handles::Close(handle) ? TRUE : FALSE;
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }
