// Starting programs: CreateProcessW, starts on behalf of the desktop shell,
// and stand-in processes for tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include <winsim/cmdline.h>
#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/machine.h>
#include <winsim/path_at.h>
#include <winsim/process.h>
#include <winsim/spawn.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "process_object.h"
#include "table.h"

namespace fs = std::filesystem;

namespace winsim::process {
namespace {

struct StartRequest {
  std::optional<std::wstring> applicationName;
  std::wstring commandLine;
  std::optional<std::wstring> currentDirectory;
  std::map<std::string, std::string> environment;
  std::optional<DWORD> parentPid;
  std::optional<bool> elevated;
  std::optional<DWORD> integrityLevel;
  std::array<int, 3> standardStreams{-1, -1, -1};
};

constexpr std::array<int, 3> kOwnStandardStreams{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};

// The host descriptor of a handle given as a standard stream; -1 for one of no file.
int StreamOf(HANDLE handle) {
  const auto object = handle && handle != INVALID_HANDLE_VALUE ? handles::Find(handle) : nullptr;
  return object ? object->HostDescriptor() : -1;
}

DWORD ErrorOfErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    case ENOTDIR:
      return ERROR_DIRECTORY;
    default:
      return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// NAME=value entries of an environment block, wide or narrow; entries that
// begin with "=" (the per-drive folders) are not variables.
template <class Char>
std::map<std::string, std::string> ParseBlock(const Char* block) {
  std::map<std::string, std::string> variables;
  while (*block) {
    std::basic_string<Char> entry(block);
    block += entry.size() + 1;
    const size_t eq = entry.find(Char('='), 1);
    if (entry[0] == Char('=') || eq == std::basic_string<Char>::npos) continue;
    if constexpr (sizeof(Char) == 1) {
      variables[entry.substr(0, eq)] = entry.substr(eq + 1);
    } else {
      variables[ToUtf8(entry.substr(0, eq))] = ToUtf8(entry.substr(eq + 1));
    }
  }
  return variables;
}

// Windows runs any file that holds a program image, whoever wrote it: an
// image the machine's programs wrote (a download, say) gets the host's
// execute permission when it is started. Anything else is no program.
bool IsRunnable(const fs::path& hostPath) {
  if (::access(hostPath.c_str(), X_OK) == 0) return true;
  // Opened without waiting: a FIFO or device in the program's place is no program.
  const hostfile::Descriptor file(::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info;
  char magic[4] = {};
  if (!file.ok() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      ::read(file.get(), magic, sizeof magic) != static_cast<ssize_t>(sizeof magic) ||
      std::memcmp(magic,
                  "\x7f"
                  "ELF",
                  sizeof magic) != 0)
    return false;
  // The permission goes to the file read, not to whatever the path names by now.
  return ::fchmod(file.get(), (info.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH) == 0 &&
         ::access(hostPath.c_str(), X_OK) == 0;
}

// Starts the program and enters it in the table; null with `error` on failure.
std::shared_ptr<ProcessObject> Start(const StartRequest& request, DWORD& error) {
  const auto program = request.applicationName
                           ? spawn::ResolveProgram(cmdline::Quote(*request.applicationName))
                           : spawn::ResolveProgram(request.commandLine);
  if (!program) {
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  if (!IsRunnable(program->hostPath)) {
    error = ERROR_BAD_EXE_FORMAT;
    return nullptr;
  }
  const table::Entry& caller = table::Current();
  spawn::Options options;
  options.hostProgram = program->hostPath;
  options.commandLine = request.commandLine;
  options.standardStreams = request.standardStreams;
  if (request.currentDirectory) {
    fs::path folder;
    try {
      folder = Machine::Current().HostPath(*request.currentDirectory);
    } catch (const MachineError&) {
      error = ERROR_DIRECTORY;
      return nullptr;
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      error = ERROR_DIRECTORY;
      return nullptr;
    }
    options.workingDirectory = folder;
  }

  table::Entry entry;
  entry.info.parentPid = request.parentPid.value_or(caller.info.pid);
  entry.info.imagePath = program->windowsPath;
  entry.info.commandLine = request.commandLine;
  entry.info.is64Bit = table::Is64BitImage(program->windowsPath);
  // The desktop shell runs as the logged-on user whoever starts it.
  entry.info.elevated = spawn::SystemProgram(program->windowsPath) &&
                                EqualsNoCase(winpath::FileName(program->windowsPath), L"explorer.exe")
                            ? false
                            : request.elevated.value_or(caller.info.elevated);
  // Elevated is high; otherwise the starter's level, at most medium, or a lower one asked for.
  entry.info.integrityLevel = entry.info.elevated
                                  ? table::kHighIntegrity
                                  : std::min({caller.info.integrityLevel, table::kMediumIntegrity,
                                              request.integrityLevel.value_or(table::kMediumIntegrity)});
  entry.info.sessionId = caller.info.sessionId;

  options.environment = request.environment;
  options.environment[table::kImageVar] = ToUtf8(entry.info.imagePath);
  options.environment[table::kBitsVar] = entry.info.is64Bit ? "64" : "32";
  options.environment[table::kElevatedVar] = entry.info.elevated ? "1" : "0";
  options.environment[table::kIntegrityVar] = std::to_string(entry.info.integrityLevel);
  options.environment[table::kParentPidVar] = std::to_string(entry.info.parentPid);

  const int pid = spawn::Start(options);
  if (pid < 0) {
    error = ErrorOfErrno(errno);
    return nullptr;
  }
  entry.info.pid = static_cast<DWORD>(pid);
  entry.startTime = table::HostStartTimeOfAny(pid).value_or(0);
  try {
    table::Add(entry);
  } catch (const std::exception&) {
    // The program runs; only its table entry is missing until it registers itself.
  }
  try {
    table::RecordStart(entry);
  } catch (const std::exception&) {
    // The program runs; only the record of its start is missing.
  }
  return std::make_shared<ProcessObject>(entry, PROCESS_ALL_ACCESS);
}

// Start() for the public calls: its failure, also a failed allocation, becomes
// the thread's last error.
std::shared_ptr<ProcessObject> StartOrSetLastError(const StartRequest& request) {
  DWORD error = ERROR_SUCCESS;
  std::shared_ptr<ProcessObject> process;
  try {
    process = Start(request, error);
  } catch (const std::exception&) {
    error = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (!process) SetLastError(error);
  return process;
}

}  // namespace

HANDLE Launch(const LaunchOptions& options) {
  StartRequest request;
  request.commandLine = options.commandLine;
  request.currentDirectory = options.currentDirectory;
  request.parentPid = options.parentPid;
  request.elevated = options.elevated;
  request.integrityLevel = options.integrityLevel;
  if (options.inheritStandardStreams) request.standardStreams = kOwnStandardStreams;
  auto process = StartOrSetLastError(request);
  return process ? handles::Insert(std::move(process)) : nullptr;
}

HANDLE StartSimulatedProcess(const SimulatedProcess& process) {
  const table::Entry& caller = table::Current();
  spawn::Options options;
  options.hostProgram = "/bin/sleep";
  options.hostArguments = std::vector<std::string>{"infinity"};
  options.commandLine = process.commandLine.empty() ? L"\"" + process.imagePath + L"\"" : process.commandLine;
  const int pid = spawn::Start(options);
  if (pid < 0) {
    SetLastError(ErrorOfErrno(errno));
    return nullptr;
  }
  table::Entry entry;
  entry.info.pid = static_cast<DWORD>(pid);
  entry.info.parentPid = process.parentPid.value_or(caller.info.pid);
  entry.info.imagePath = process.imagePath;
  entry.info.commandLine = options.commandLine;
  entry.info.is64Bit = process.is64Bit;
  entry.info.elevated = process.elevated;
  entry.info.integrityLevel = process.elevated ? table::kHighIntegrity : table::kMediumIntegrity;
  entry.info.sessionId = caller.info.sessionId;
  entry.info.modules = process.modules;
  entry.startTime = table::HostStartTimeOfAny(pid).value_or(0);
  table::Add(entry);
  return handles::Insert(std::make_shared<ProcessObject>(entry, PROCESS_ALL_ACCESS));
}

}  // namespace winsim::process

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, SECURITY_ATTRIBUTES*, SECURITY_ATTRIBUTES*,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                    LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation) {
  using namespace winsim::process;
  if ((!applicationName && !commandLine) || !startupInfo || !processInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  StartRequest request;
  if (applicationName) request.applicationName = std::wstring(applicationName);
  request.commandLine = commandLine ? std::wstring(commandLine) : winsim::cmdline::Quote(applicationName);
  if (currentDirectory) request.currentDirectory = std::wstring(currentDirectory);
  if (inheritHandles && (startupInfo->dwFlags & STARTF_USESTDHANDLES))
    request.standardStreams = {StreamOf(startupInfo->hStdInput), StreamOf(startupInfo->hStdOutput),
                               StreamOf(startupInfo->hStdError)};
  else if (inheritHandles)
    request.standardStreams = kOwnStandardStreams;
  if (environment) {
    request.environment = (creationFlags & CREATE_UNICODE_ENVIRONMENT)
                              ? ParseBlock(static_cast<const wchar_t*>(environment))
                              : ParseBlock(static_cast<const char*>(environment));
  }
  auto process = StartOrSetLastError(request);
  if (!process) return FALSE;
  const auto thread = std::make_shared<ProcessObject>(process->Entry(), PROCESS_ALL_ACCESS);
  processInformation->dwProcessId = process->Pid();
  processInformation->dwThreadId = process->Pid();
  processInformation->hProcess = winsim::handles::Insert(std::move(process));
  processInformation->hThread = winsim::handles::Insert(thread);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
