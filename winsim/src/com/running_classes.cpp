/*
 * Keeps a small JSON file per class and elevation that leads clients to the process serving the
 * class. A server listens on a socket in the socket folder and publishes the socket's name with
 * its process id; a client looks the entry up with Find and passes the resulting path to Connect.
 * Listening has to come before publishing, or a client could find a socket that doesn't answer
 * yet. The state shared between processes is in the file system, apart from a named event that
 * announces a new entry.
 */
#include "running_classes.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/process.h>
#include <winsim/sync.h>
#include <winsim/text.h>

namespace fs = std::filesystem;

namespace winsim::com::running {
namespace {

constexpr std::uint64_t kEntryLimit = 4096;

// A GUID in braces has 38 characters, and the NUL makes 39.
std::string GuidText(REFCLSID clsid) {
  wchar_t text[39];
  StringFromGUID2(clsid, text, 39);
  return ToUtf8(text);
}

fs::path ClassesFolder() {
  const fs::path folder = SocketFolder() / "classes";
  fs::create_directories(folder);
  return folder;
}

fs::path EntryFile(REFCLSID clsid, bool elevated) {
  return ClassesFolder() / (GuidText(clsid) + (elevated ? ".high" : ".standard"));
}

// Socket names are made by servers as "s" + digits; anything else in an entry is not followed.
bool GoodSocketName(const std::string& name) {
  if (name.size() < 2 || name.size() > 24 || name[0] != 's') return false;
  for (size_t i = 1; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

// An AF_UNIX address for `path`: the folder is reached through a descriptor
// (held in `folderFd`) so that the address stays short whatever the path.
bool Address(const fs::path& path, sockaddr_un& address, int& folderFd) {
  folderFd = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (folderFd < 0) return false;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string text = "/proc/self/fd/" + std::to_string(folderFd) + "/" + path.filename().string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

fs::path SocketFolder() {
  const fs::path folder = Machine::Current().SystemDir() / "com";
  fs::create_directories(folder);
  // Set on each call, so a folder that already existed with wider access is narrowed too.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  return folder;
}

void Publish(REFCLSID clsid, bool elevated, const std::string& socketName) {
  const nlohmann::json entry{{"pid", GetCurrentProcessId()}, {"socket", socketName}};
  hostfile::WriteAtomic(EntryFile(clsid, elevated), entry.dump());
  // Signalled only after the file is written, so a starter that wakes up finds the entry.
  const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, PublishedEventName(clsid).c_str());
  if (event) {
    SetEvent(event);
    CloseHandle(event);
  }
}

void Withdraw(REFCLSID clsid, bool elevated) {
  const fs::path file = EntryFile(clsid, elevated);
  const auto text = hostfile::Read(file, kEntryLimit);
  if (!text) return;
  const auto entry = nlohmann::json::parse(*text, nullptr, false);
  // Another server may have replaced the entry since; its process id differs and the file stays.
  if (entry.is_object() && entry.value("pid", 0u) == GetCurrentProcessId()) {
    std::error_code ec;
    fs::remove(file, ec);
  }
}

std::optional<fs::path> Find(REFCLSID clsid, bool elevated) {
  const auto text = hostfile::Read(EntryFile(clsid, elevated), kEntryLimit);
  if (!text) return std::nullopt;
  const auto entry = nlohmann::json::parse(*text, nullptr, false);
  if (!entry.is_object() || !entry["pid"].is_number_unsigned() || !entry["socket"].is_string())
    return std::nullopt;
  const std::string socket = entry["socket"].get<std::string>();
  // An entry can outlive a server that ended without withdrawing it, so the process is looked up
  // as well.
  if (!GoodSocketName(socket) || !process::FindProcess(entry["pid"].get<DWORD>())) return std::nullopt;
  return SocketFolder() / socket;
}

std::wstring PublishedEventName(REFCLSID clsid) {
  return L"winsim.com.published." + FromUtf8(GuidText(clsid));
}

int Listen(const fs::path& path) {
  sockaddr_un address{};
  int folderFd = -1;
  int fd = -1;
  // A socket file left at this path would make bind fail, so it is unlinked first.
  if (Address(path, address, folderFd)) {
    ::unlinkat(folderFd, path.filename().c_str(), 0);
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The folder is its owner's only; the socket is made so as well.
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // The mode is set before listen, so no client can connect while the socket still has its
    // initial permissions.
    if (!bound || ::fchmodat(folderFd, path.filename().c_str(), 0600, 0) != 0 || ::listen(fd, 16) != 0) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  if (folderFd >= 0) ::close(folderFd);
  return fd;
}

int Connect(const fs::path& path) {
  sockaddr_un address{};
  int folderFd = -1;
  int fd = -1;
  if (Address(path, address, folderFd)) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  if (folderFd >= 0) ::close(folderFd);
  return fd;
}

}  // namespace winsim::com::running
