#include "session.h"

#include <cstdint>
#include <map>
#include <mutex>

#include <winsim/errors.h>

namespace winsim::winhttp {
namespace {

struct SessionTable {
  std::mutex mutex;
  std::map<HINTERNET, SessionTimeouts> sessions;
  std::uintptr_t next = 0x1000;
};

SessionTable& Table() {
  static SessionTable table;
  return table;
}

}  // namespace

std::optional<SessionTimeouts> FindSession(HINTERNET handle) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  const auto it = table.sessions.find(handle);
  if (it == table.sessions.end()) return std::nullopt;
  return it->second;
}

}  // namespace winsim::winhttp

using winsim::winhttp::SessionTimeouts;
using winsim::winhttp::Table;

HINTERNET WinHttpOpen(LPCWSTR agent, DWORD accessType, LPCWSTR proxyName, LPCWSTR proxyBypass, DWORD flags) {
  const bool knownType =
      accessType == WINHTTP_ACCESS_TYPE_DEFAULT_PROXY || accessType == WINHTTP_ACCESS_TYPE_NO_PROXY ||
      accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY || accessType == WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY;
  if (!knownType || (accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && (!proxyName || !*proxyName)) ||
      (flags & ~WINHTTP_FLAG_ASYNC) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (flags & WINHTTP_FLAG_ASYNC) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  const auto handle = reinterpret_cast<HINTERNET>(table.next);
  table.next += 4;
  table.sessions.emplace(handle, SessionTimeouts{});
  return handle;
}

BOOL WinHttpSetTimeouts(HINTERNET handle, int resolveTimeout, int connectTimeout, int sendTimeout,
                        int receiveTimeout) {
  if (resolveTimeout < -1 || connectTimeout < -1 || sendTimeout < -1 || receiveTimeout < -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  const auto it = table.sessions.find(handle);
  if (it == table.sessions.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const auto limit = [](int ms) { return ms < 0 ? 0 : ms; };
  it->second = SessionTimeouts{limit(resolveTimeout), limit(connectTimeout), limit(sendTimeout),
                               limit(receiveTimeout)};
  return TRUE;
}

BOOL WinHttpCloseHandle(HINTERNET handle) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  if (table.sessions.erase(handle) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
