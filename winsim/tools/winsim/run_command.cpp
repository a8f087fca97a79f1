// `winsim run`: runs a program of the machine as a console runs it. Its exit
// code becomes this command's status; an interrupt of this command (SIGINT,
// SIGTERM, SIGHUP) reaches the program and every process it started, as a
// console's Ctrl-C reaches the processes attached to it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <system_error>

#include <winsim/errors.h>
#include <winsim/failures.h>
#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/process.h>
#include <winsim/security.h>
#include <winsim/spawn.h>
#include <winsim/sync.h>
#include <winsim/text.h>

#include "commands.h"

namespace winsim::tool {
namespace {

// The host keeps 8 bits of a status: a code above them ends this command with
// this one status, so that none reads as success (256) or as another code.
constexpr int kWideCodeStatus = 255;
// How long the interrupted processes get to end on their own.
constexpr DWORD kInterruptGraceMs = 5000;
// The code of a process ended because it outlived that time.
constexpr DWORD kControlCExit = 0xC000013A;
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
// How long a wait without a descriptor of the program lasts before it looks
// whether the program ended.
constexpr int kWaitSliceMs = 50;

int g_signalPipe[2] = {-1, -1};

void OnInterrupt(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &number, 1);
  errno = saved;
}

// From here on an interrupt is a byte on the pipe. A started program gets
// the default actions back when its image is loaded.
void CatchInterrupts() {
  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe");
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int signal : kInterrupts) ::sigaction(signal, &action, nullptr);
}

// The signal of an interrupt that came, else 0; does not wait.
int TakeInterrupt() {
  unsigned char number = 0;
  return ::read(g_signalPipe[0], &number, 1) == 1 ? number : 0;
}

// A descriptor that becomes readable when the program ends; -1 where the host
// refuses one (an older kernel, a container's profile; machine.json's
// "/failures/pidfd_open" refuses it too).
int ProcessDescriptor(HANDLE child) {
  if (const auto refused = InjectedFailure("pidfd_open", ENOSYS)) {
    errno = static_cast<int>(*refused);
    return -1;
  }
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(GetProcessId(child)), 0));
}

// Waits until the program ends (0) or an interrupt comes (its signal).
int WaitForEndOrInterrupt(HANDLE child) {
  const int pidfd = ProcessDescriptor(child);
  if (pidfd < 0) {
    // The wait is cut in slices; an interrupt ends the slice it comes in.
    pollfd interrupts{g_signalPipe[0], POLLIN, 0};
    while (WaitForSingleObject(child, 0) == WAIT_TIMEOUT)
      if (::poll(&interrupts, 1, kWaitSliceMs) > 0)
        if (const int signal = TakeInterrupt()) return signal;
    return 0;
  }
  pollfd fds[2] = {{g_signalPipe[0], POLLIN, 0}, {pidfd, POLLIN, 0}};
  int signal = 0;
  while (true) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((fds[0].revents & POLLIN) && (signal = TakeInterrupt()) != 0) break;
    if (fds[1].revents) break;
  }
  ::close(pidfd);
  return signal;
}

// The program and every process it started, directly or through others.
std::vector<DWORD> ProcessTree(DWORD root) {
  const auto processes = process::ListProcesses();
  std::vector<DWORD> tree{root};
  for (size_t i = 0; i < tree.size(); ++i)
    for (const auto& p : processes)
      if (p.parentPid == tree[i] && std::find(tree.begin(), tree.end(), p.pid) == tree.end())
        tree.push_back(p.pid);
  return tree;
}

// The signal reaches the program's processes; those still running after the
// grace time are ended.
void Interrupt(HANDLE child, int signal) {
  const DWORD root = GetProcessId(child);
  for (DWORD pid : ProcessTree(root)) ::kill(static_cast<pid_t>(pid), signal);
  WaitForSingleObject(child, kInterruptGraceMs);
  const std::vector<DWORD> left = ProcessTree(root);
  // The program's own handle may end it whatever its elevation.
  TerminateProcess(child, kControlCExit);
  for (DWORD pid : left) {
    if (pid == root) continue;
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (!process) continue;
    TerminateProcess(process, kControlCExit);
    CloseHandle(process);
  }
}

// The Z: form of a host path, for the message that names it.
std::string DriveZForm(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

// Writes the program's whole exit code to `file`, making it or replacing the
// regular file there; whatever else is in its place (a FIFO, a device, a
// folder, a link) stays as it is. Says on the error output why nothing was
// written.
void WriteExitCodeFile(const std::string& file, DWORD code) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    std::cerr << "winsim run: " << file << " is not a regular file; the exit code is not written to it\n";
    return;
  }
  try {
    hostfile::WriteAtomic(file, std::to_string(code) + "\n");
  } catch (const std::filesystem::filesystem_error& e) {
    std::cerr << "winsim run: the exit code cannot be written to " << file << ": " << e.code().message()
              << "\n";
  }
}

}  // namespace

int RunCommand(const Args& allArgs) {
  // Options before the command line: "--low" runs the program at low
  // integrity; "--exit-code-file FILE" gets the program's whole exit code.
  bool low = false;
  std::string exitCodeFile;
  size_t first = 0;
  while (first < allArgs.size()) {
    if (allArgs[first] == "--low") {
      low = true;
      ++first;
    } else if (allArgs[first] == "--exit-code-file" && first + 1 < allArgs.size()) {
      exitCodeFile = allArgs[first + 1];
      first += 2;
    } else {
      break;
    }
  }
  const Args args(allArgs.begin() + static_cast<std::ptrdiff_t>(first), allArgs.end());
  constexpr const char* kUsage = "usage: winsim run [--low] [--exit-code-file FILE] COMMANDLINE\n";
  if (args.size() == 1 && AsksForHelp(args[0])) {
    std::cout << kUsage;
    return 0;
  }
  if (args.empty() || args[0].rfind("--", 0) == 0) {
    std::cerr << kUsage;
    return 2;
  }
  // Several arguments are one command line split by the host shell.
  std::wstring commandLine;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) commandLine += L' ';
    commandLine += FromUtf8(args[i]);
  }
  Machine::Current();
  const auto program = spawn::ResolveProgram(commandLine);
  if (!program) {
    std::cerr << "winsim run: the program of \"" << args[0] << "\" cannot be found\n";
    if (args[0].rfind('/', 0) == 0)
      std::cerr << "winsim run: host programs are reached as " << DriveZForm(args[0]) << "\n";
    return 127;
  }
  process::LaunchOptions options;
  options.commandLine = commandLine;
  options.inheritStandardStreams = true;
  if (low) {
    options.elevated = false;
    options.integrityLevel = SECURITY_MANDATORY_LOW_RID;
  }
  CatchInterrupts();
  HANDLE child = process::Launch(options);
  if (!child) {
    std::cerr << "winsim run: cannot start " << program->hostPath.string() << "\n";
    return 1;
  }
  const int signal = WaitForEndOrInterrupt(child);
  if (signal) {
    std::cerr << "winsim run: " << ::strsignal(signal) << "; the program is interrupted\n";
    Interrupt(child, signal);
  }
  DWORD code = 0;
  GetExitCodeProcess(child, &code);
  CloseHandle(child);
  if (!exitCodeFile.empty()) WriteExitCodeFile(exitCodeFile, code);
  if (signal) return 128 + signal;
  if (code > 255) {
    std::cerr << "exit code " << code << "\n";
    return kWideCodeStatus;
  }
  return static_cast<int>(code);
}

}  // namespace winsim::tool
