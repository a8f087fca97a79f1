#include <stdlib.h>

#include <iostream>

#include <winsim/cmdline.h>
#include <winsim/machine.h>
#include <winsim/msi.h>
#include <winsim/process.h>
#include <winsim/security.h>
#include <winsim/services.h>
#include <winsim/spawn.h>
#include <winsim/sync.h>
#include <winsim/text.h>

#include "commands.h"

namespace winsim::tool {
namespace {

// The system's services that a fresh Windows has and the machine's programs
// talk to; registered once, their state kept afterwards.
void RegisterSystemServices() {
  struct SystemService {
    const wchar_t* name;
    const wchar_t* displayName;
    const wchar_t* image;
    DWORD startType;
  };
  static const SystemService services[] = {
      {L"Schedule", L"Task Scheduler", L"C:\\Windows\\system32\\svchost.exe -k netsvcs -p",
       SERVICE_AUTO_START},
  };
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return;
  for (const SystemService& s : services) {
    SC_HANDLE service = OpenServiceW(manager, s.name, SERVICE_QUERY_STATUS);
    if (!service) {
      // A new service is stopped; the system has started its automatic ones.
      service = CreateServiceW(manager, s.name, s.displayName, SERVICE_ALL_ACCESS,
                               SERVICE_WIN32_SHARE_PROCESS, s.startType, SERVICE_ERROR_NORMAL, s.image,
                               nullptr, nullptr, nullptr, nullptr, nullptr);
      if (service && s.startType == SERVICE_AUTO_START) StartServiceW(service, 0, nullptr);
    }
    if (service) CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
}

}  // namespace

int InitCommand(const Args& args) {
  if (args.size() == 2 && args[0] == "--root") {
    ::setenv("WINSIM_ROOT", args[1].c_str(), 1);
  } else if (!args.empty()) {
    std::cerr << "usage: winsim init [--root DIR]\n";
    return 2;
  }
  Machine& machine = Machine::Current();
  RegisterSystemServices();
  msi::RegisterInstallerService();
  std::cout << "Machine ready: " << machine.Root().string() << "\n";
  return 0;
}

int InfoCommand(const Args& args) {
  if (!args.empty()) {
    std::cerr << "usage: winsim info\n";
    return 2;
  }
  std::cout << Machine::Current().Describe();
  return 0;
}

int RunCommand(const Args& allArgs) {
  // "--low": the program runs at low integrity.
  const bool low = !allArgs.empty() && allArgs[0] == "--low";
  const Args args(allArgs.begin() + (low ? 1 : 0), allArgs.end());
  if (args.empty()) {
    std::cerr << "usage: winsim run [--low] COMMANDLINE\n";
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
    return 127;
  }
  process::LaunchOptions options;
  options.commandLine = commandLine;
  if (low) {
    options.elevated = false;
    options.integrityLevel = SECURITY_MANDATORY_LOW_RID;
  }
  HANDLE child = process::Launch(options);
  if (!child) {
    std::cerr << "winsim run: cannot start " << program->hostPath.string() << "\n";
    return 1;
  }
  WaitForSingleObject(child, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child, &code);
  CloseHandle(child);
  // The host keeps 8 bits of an exit code; a Windows code above them is told in full.
  if (code > 255) std::cerr << "exit code " << code << "\n";
  return static_cast<int>(code & 0xFF);
}

}  // namespace winsim::tool
