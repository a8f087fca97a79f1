/*
 * Prepares a machine folder and prints a machine's settings. Both commands work on
 * Machine::Current(), so init has to put a --root folder into the environment before it first asks
 * for the machine. Init then registers the system's services, the installer service and the event
 * sources, marks the folder and prints its path. The system services are added only where they are
 * missing, so a repeated init leaves existing ones as they are.
 */
#include <stdlib.h>

#include <iostream>

#include <winsim/eventlog.h>
#include <winsim/machine.h>
#include <winsim/machine_mark.h>
#include <winsim/msi.h>
#include <winsim/services.h>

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
  // A further system service needs only a row here; the loop below creates it on the next init,
  // also on machines that already exist.
  static const SystemService services[] = {
      {L"Schedule", L"Task Scheduler", L"C:\\Windows\\system32\\svchost.exe -k netsvcs -p",
       SERVICE_AUTO_START},
  };
  // Without the service manager nothing is registered and init goes on with its other steps.
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return;
  for (const SystemService& s : services) {
    // The least access suffices, since the open only tests whether the service exists. One that
    // does is not changed or started, which keeps the state it had.
    SC_HANDLE service = OpenServiceW(manager, s.name, SERVICE_QUERY_STATUS);
    if (!service) {
      // A new service is stopped; the system has started its automatic ones.
      service = CreateServiceW(manager, s.name, s.displayName, SERVICE_ALL_ACCESS,
                               SERVICE_WIN32_SHARE_PROCESS, s.startType, SERVICE_ERROR_NORMAL, s.image,
                               nullptr, nullptr, nullptr, nullptr, nullptr);
      if (service && s.startType == SERVICE_AUTO_START) StartServiceW(service, 0, nullptr);
    }
    // Closes the handle from either the open or the create; it is null only when both failed.
    if (service) CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
}

constexpr const char* kInitUsage = "usage: winsim init [--root DIR]\n";
constexpr const char* kInfoUsage = "usage: winsim info\n";

}  // namespace

int InitCommand(const Args& args) {
  if (PrintedHelp(args, kInitUsage)) return 0;
  // The setting replaces a WINSIM_ROOT that is already in the environment, so --root wins. It must
  // come before Machine::Current() below. "--root" without a folder falls to the usage.
  if (args.size() == 2 && args[0] == "--root") {
    ::setenv("WINSIM_ROOT", args[1].c_str(), 1);
  } else if (!args.empty()) {
    std::cerr << kInitUsage;
    return 2;
  }
  Machine& machine = Machine::Current();
  RegisterSystemServices();
  msi::RegisterInstallerService();
  eventlog::RegisterSystemSources();
  MarkMachineFolder(machine.Root());
  std::cout << "Machine ready: " << machine.Root().string() << "\n";
  return 0;
}

int InfoCommand(const Args& args) {
  if (PrintedHelp(args, kInfoUsage)) return 0;
  if (!args.empty()) {
    std::cerr << kInfoUsage;
    return 2;
  }
  std::cout << Machine::Current().Describe();
  return 0;
}

}  // namespace winsim::tool
