// SHChangeNotify: nothing listens on this machine, so each notification is
// appended to <machine>/system/shell-notifications.log for tests to read.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <winsim/machine.h>
#include <winsim/shell.h>

namespace {

std::filesystem::path LogFile() {
  return winsim::Machine::Current().SystemDir() / "shell-notifications.log";
}

}  // namespace

void SHChangeNotify(LONG eventId, UINT flags, LPCVOID, LPCVOID) {
  char line[64];
  const int length = std::snprintf(line, sizeof line, "%ld %u\n", static_cast<long>(eventId), flags);
  // One write of a whole line to a file opened for appending keeps lines of
  // concurrent processes apart.
  const int fd = ::open(LogFile().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line, static_cast<size_t>(length));
  ::close(fd);
}

namespace winsim::shell {

std::vector<ChangeNotification> ChangeNotifications() {
  std::vector<ChangeNotification> notifications;
  std::ifstream in(LogFile());
  long eventId = 0;
  unsigned long flags = 0;
  while (in >> eventId >> flags)
    notifications.push_back({static_cast<LONG>(eventId), static_cast<UINT>(flags)});
  return notifications;
}

}  // namespace winsim::shell
