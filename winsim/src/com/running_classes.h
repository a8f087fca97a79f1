// The machine's table of running class objects: which process serves a class
// for callers of one elevation, and at which socket. One small file per class
// and elevation under <root>/system/com/classes, written atomically.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <winsim/com.h>

namespace winsim::com::running {

// The owner-only folder of the servers' sockets (made on first use).
std::filesystem::path SocketFolder();

// Enters this process as the server of `clsid` for callers of its elevation.
void Publish(REFCLSID clsid, bool elevated, const std::string& socketName);
// Takes the entry out when it is this process's.
void Withdraw(REFCLSID clsid, bool elevated);
// The socket of a live server of the class; nothing when none runs.
std::optional<std::filesystem::path> Find(REFCLSID clsid, bool elevated);

// Name of the auto-reset event that a server sets when it publishes a class,
// so that a starter waits on it.
std::wstring PublishedEventName(REFCLSID clsid);

// Stream sockets at a path of any length (through the folder's descriptor);
// -1 on failure. Listen makes the socket readable and writable by its owner only.
int Listen(const std::filesystem::path& path);
int Connect(const std::filesystem::path& path);

}  // namespace winsim::com::running
