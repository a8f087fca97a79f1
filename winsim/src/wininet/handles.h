// WinINet's handles: sessions, connections and requests. A handle is the
// address of its object, valid from its creation to InternetCloseHandle (or
// the closing of the handle it was opened from).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/wininet.h>

namespace winsim::wininet {

struct Timeouts {
  DWORD connectMs = 60000;
  DWORD sendMs = 30000;
  DWORD receiveMs = 30000;
};

struct Handle {
  enum class Kind { Session, Connection, Request };
  explicit Handle(Kind k) : kind(k) {}
  virtual ~Handle() = default;
  Kind kind;
  // Set when the handle is closed; a send still running on it then ends.
  std::atomic<bool> closed{false};
  Timeouts timeouts;
  std::wstring proxyUser;
  std::wstring proxyPassword;
};

struct Session : Handle {
  Session() : Handle(Kind::Session) {}
  std::wstring agent;
  DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG;
  std::wstring proxy;
  std::wstring bypass;
};

struct Connection : Handle {
  Connection() : Handle(Kind::Connection) {}
  std::shared_ptr<Session> session;
  std::wstring host;
  INTERNET_PORT port = 0;
};

struct Transfer;  // transfer.cpp

struct Request : Handle {
  Request() : Handle(Kind::Request) {}
  std::shared_ptr<Connection> connection;
  std::wstring verb;
  std::wstring object;
  bool http10 = false;
  std::vector<std::wstring> acceptTypes;
  DWORD flags = 0;
  DWORD securityFlags = 0;
  // The answer of the last send; its body comes through the transfer as it is read.
  bool sent = false;
  DWORD status = 0;
  std::string statusText;
  std::shared_ptr<Transfer> transfer;
};

// Registers a new object and answers its handle.
HINTERNET Open(std::shared_ptr<Handle> handle);
// The object of a live handle of that kind (any kind when null); sets
// ERROR_INVALID_HANDLE or ERROR_INTERNET_INCORRECT_HANDLE_TYPE and answers
// null otherwise.
std::shared_ptr<Handle> Find(HINTERNET handle);
template <typename T>
std::shared_ptr<T> FindAs(HINTERNET handle, Handle::Kind kind) {
  auto found = Find(handle);
  if (found && found->kind != kind) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(found);
}
// Closes the handle and those opened from it; false when it is not live.
bool Close(HINTERNET handle);

// The machine's cap on every time-out, applied to the time-outs of a new handle.
Timeouts Capped(const Timeouts& timeouts);

}  // namespace winsim::wininet
