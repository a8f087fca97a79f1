// The debugger's output, kept in the machine's debug-output.log.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <winsim/crash.h>
#include <winsim/machine.h>
#include <winsim/text.h>

void OutputDebugStringW(LPCWSTR outputString) {
  if (!outputString) return;
  std::string line = std::to_string(::getpid()) + " " + winsim::ToUtf8(outputString);
  if (line.back() != '\n') line += '\n';
  const auto file = winsim::Machine::Current().SystemDir() / "debug-output.log";
  // One append of one line: lines of several processes never interleave.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
  ::close(fd);
}
