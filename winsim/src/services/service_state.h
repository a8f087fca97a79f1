// Run-time state of the services, kept in <machine>/system/services.json and
// changed under a file lock, so that the processes of a machine share it.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <winsim/types.h>

#include "service_config.h"

namespace winsim::services {

// How a service behaves; from machine.json "/services/<name>".
struct Behaviour {
  int startCheckpoints = 0;
  int stopCheckpoints = 0;
  DWORD waitHint = 0;
  bool hangOnStart = false;
  bool hangOnStop = false;
  bool refuseStop = false;
  DWORD startFails = 0;
  std::wstring initialState;  // "running", "stopped" or empty
};
Behaviour LoadBehaviour(const std::wstring& name);

struct ServiceState {
  DWORD state = 0;
  DWORD checkPoint = 0;
  DWORD waitHint = 0;
  int remaining = 0;  // status queries until a pending state ends; -1 never
  DWORD exitCode = 0;
  bool marked = false;         // for deletion
  std::map<int, int> handles;  // process id -> handles open on the service
};

// The state of every service, keyed by lower-case service name. `change`
// runs under the machine-wide lock; what it leaves is written back. A Win32
// error code: ERROR_FILE_INVALID when the state file cannot be parsed (it is
// left as it is), ERROR_CANTOPEN/ERROR_CANTWRITE when it cannot be read or
// written.
DWORD WithStates(const std::function<void(std::map<std::wstring, ServiceState>&)>& change);

// The state of one service, made from its start type and behaviour when new.
ServiceState& StateOf(std::map<std::wstring, ServiceState>& states, const ServiceConfig& config);

// Moves a pending service on by one check point.
void Advance(ServiceState& state, const Behaviour& behaviour);
// Enters a pending state (or the final one at once) with the behaviour's counts.
void BeginStart(ServiceState& state, const Behaviour& behaviour);
void BeginStop(ServiceState& state, const Behaviour& behaviour);

// Total handles open on the service in processes that still live.
int OpenHandles(ServiceState& state);

}  // namespace winsim::services
