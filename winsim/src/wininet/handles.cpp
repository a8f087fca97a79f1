#include "handles.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include <winsim/machine.h>

namespace winsim::wininet {
namespace {

std::mutex g_mutex;
std::map<HINTERNET, std::shared_ptr<Handle>> g_handles;

// Whether `handle` was opened from `parent` (directly or through a connection).
bool OpenedFrom(const Handle& handle, const Handle* parent) {
  if (handle.kind == Handle::Kind::Request) {
    const auto& connection = static_cast<const Request&>(handle).connection;
    return connection.get() == parent || OpenedFrom(*connection, parent);
  }
  if (handle.kind == Handle::Kind::Connection)
    return static_cast<const Connection&>(handle).session.get() == parent;
  return false;
}

}  // namespace

HINTERNET Open(std::shared_ptr<Handle> handle) {
  const HINTERNET key = handle.get();
  const std::lock_guard lock(g_mutex);
  g_handles[key] = std::move(handle);
  return key;
}

std::shared_ptr<Handle> Find(HINTERNET handle) {
  const std::lock_guard lock(g_mutex);
  const auto it = g_handles.find(handle);
  if (it == g_handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

bool Close(HINTERNET handle) {
  std::vector<std::shared_ptr<Handle>> closed;  // released after the lock
  const std::lock_guard lock(g_mutex);
  const auto it = g_handles.find(handle);
  if (it == g_handles.end()) return false;
  const Handle* parent = it->second.get();
  for (auto child = g_handles.begin(); child != g_handles.end();) {
    if (child->first != handle && OpenedFrom(*child->second, parent)) {
      closed.push_back(child->second);
      child = g_handles.erase(child);
    } else {
      ++child;
    }
  }
  closed.push_back(g_handles.at(handle));
  g_handles.erase(handle);
  for (const auto& object : closed) object->closed = true;
  return true;
}

Timeouts Capped(const Timeouts& timeouts) {
  const auto text = Machine::Current().Setting("/wininet/timeoutsMs");
  if (!text) return timeouts;
  const auto cap = nlohmann::json::parse(*text, nullptr, false);
  if (!cap.is_number_unsigned()) return timeouts;
  const DWORD limit = cap.get<DWORD>();
  return {std::min(timeouts.connectMs, limit), std::min(timeouts.sendMs, limit),
          std::min(timeouts.receiveMs, limit)};
}

}  // namespace winsim::wininet
