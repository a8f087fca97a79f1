#include <map>
#include <mutex>
#include <utility>

#include <winsim/errors.h>
#include <winsim/machine.h>

#include "objects.h"

namespace winsim::sync {

std::shared_ptr<KernelObject> FindOrMakeNamed(ObjectType type, const std::wstring& name,
                                              const std::function<std::shared_ptr<KernelObject>()>& make,
                                              bool& existed) {
  static std::mutex mutex;
  static auto* table = new std::map<std::pair<std::string, std::wstring>, std::weak_ptr<KernelObject>>;
  std::lock_guard lock(mutex);
  const auto key = std::make_pair(Machine::Current().Root().string(), name);
  if (auto it = table->find(key); it != table->end()) {
    if (auto object = it->second.lock()) {
      const bool sameType = type == ObjectType::Mutex ? dynamic_cast<MutexObject*>(object.get()) != nullptr
                                                      : dynamic_cast<EventObject*>(object.get()) != nullptr;
      if (!sameType) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      existed = true;
      return object;
    }
    table->erase(it);
  }
  auto object = make();
  if (object) (*table)[key] = object;
  return object;
}

}  // namespace winsim::sync
