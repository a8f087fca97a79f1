// SHChangeNotify: nothing listens on this machine, so each notification is
// appended to <machine>/system/shell-notifications.log for tests to read.
#include <cstdio>
#include <sstream>
#include <string>

#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/shell.h>

namespace {

// The writer and the reader below both take the path from here, so they agree on the current
// machine's log.
std::filesystem::path LogFile() {
  return winsim::Machine::Current().SystemDir() / "shell-notifications.log";
}

}  // namespace

void SHChangeNotify(LONG eventId, UINT flags, LPCVOID, LPCVOID) {
  char line[64];
  // The two item pointers are not recorded. Even a 64-bit long needs at most 20 + 1 + 10 + 1 = 32
  // characters, so the line is not cut and the length fits the buffer.
  const int length = std::snprintf(line, sizeof line, "%ld %u\n", static_cast<long>(eventId), flags);
  winsim::hostfile::AppendLine(LogFile(), std::string_view(line, static_cast<std::size_t>(length)),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

namespace winsim::shell {

// Returns the notifications in the order they were logged. A missing log gives an empty list, and
// reading ends at the first text that is not a number.
std::vector<ChangeNotification> ChangeNotifications() {
  std::vector<ChangeNotification> notifications;
  std::istringstream in(winsim::hostfile::Read(LogFile()).value_or(std::string()));
  long eventId = 0;
  unsigned long flags = 0;
  while (in >> eventId >> flags)
    notifications.push_back({static_cast<LONG>(eventId), static_cast<UINT>(flags)});
  return notifications;
}

}  // namespace winsim::shell
