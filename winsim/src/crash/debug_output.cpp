// The debugger's output, kept in the machine's debug-output.log.
#include <unistd.h>

#include <string>

#include <winsim/crash.h>
#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/text.h>

// The process id in front tells the lines of several processes apart.
void OutputDebugStringW(LPCWSTR outputString) {
  if (!outputString) return;
  std::string line = std::to_string(::getpid()) + " " + winsim::ToUtf8(outputString);
  // The id and blank keep the line non-empty, so back() is valid for an empty message.
  if (line.back() != '\n') line += '\n';
  const auto file = winsim::Machine::Current().SystemDir() / "debug-output.log";
  winsim::hostfile::AppendLine(file, line);
}
