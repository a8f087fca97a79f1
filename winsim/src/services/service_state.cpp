// The shared state file of the services and the simulated state changes.
#include "service_state.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/services.h>
#include <winsim/text.h>

namespace winsim::services {
namespace {

using nlohmann::json;

// Has no base class, so the handlers in WithStates can tell a file with bad content from a failure
// to lock or read it, which arrives as a std::exception.
struct StateFileInvalid {};

// A member that is absent takes its default, so an empty object is a valid state. A member of the
// wrong type makes the JSON library throw, and Load turns that into StateFileInvalid.
ServiceState FromJson(const json& j) {
  ServiceState s;
  s.state = j.value("state", 0u);
  s.checkPoint = j.value("checkPoint", 0u);
  s.waitHint = j.value("waitHint", 0u);
  s.remaining = j.value("remaining", 0);
  s.exitCode = j.value("exitCode", 0u);
  s.marked = j.value("markedForDelete", false);
  if (j.contains("handles") && j["handles"].is_object())
    for (const auto& [pid, count] : j["handles"].items()) s.handles[std::stoi(pid)] = count.get<int>();
  return s;
}

json ToJson(const ServiceState& s) {
  json handles = json::object();
  // JSON member names are strings, so process ids are written as text and FromJson parses them
  // back with std::stoi.
  for (const auto& [pid, count] : s.handles) handles[std::to_string(pid)] = count;
  return json{{"state", s.state},         {"checkPoint", s.checkPoint}, {"waitHint", s.waitHint},
              {"remaining", s.remaining}, {"exitCode", s.exitCode},     {"markedForDelete", s.marked},
              {"handles", handles}};
}

std::map<std::wstring, ServiceState> Load(const std::filesystem::path& file) {
  std::map<std::wstring, ServiceState> states;
  const auto text = hostfile::Read(file);
  // No text or an empty text means no service has a recorded state yet; it is not a damaged file.
  if (!text || text->empty()) return states;
  try {
    const json doc = json::parse(*text);
    if (!doc.is_object()) throw StateFileInvalid{};
    for (const auto& [name, value] : doc.items()) {
      if (!value.is_object()) throw StateFileInvalid{};
      states[FromUtf8(name)] = FromJson(value);
    }
  } catch (const json::exception&) {
    throw StateFileInvalid{};
  } catch (const std::logic_error&) {  // a process id that is not a number
    throw StateFileInvalid{};
  }
  return states;
}

// The map and the JSON object both keep their keys sorted, so equal states give equal text.
// WithStates relies on this to detect a change.
std::string Dump(const std::map<std::wstring, ServiceState>& states) {
  json doc = json::object();
  for (const auto& [name, state] : states) doc[ToUtf8(name)] = ToJson(state);
  return doc.dump(2) + "\n";
}

}  // namespace

// Gives the default behaviour when no settings exist or none match. Names are compared without
// regard to case, as service names are.
Behaviour LoadBehaviour(const std::wstring& name) {
  Behaviour b;
  const auto text = Machine::Current().Setting("/services");
  if (!text) return b;
  const json all = json::parse(*text);
  if (!all.is_object()) return b;
  for (const auto& [key, value] : all.items()) {
    if (!EqualsNoCase(FromUtf8(key), name) || !value.is_object()) continue;
    // Members of the wrong type are test mistakes; they count as absent.
    const auto number = [&](const char* member, auto fallback) {
      const auto it = value.find(member);
      return it != value.end() && it->is_number_integer() ? it->get<decltype(fallback)>() : fallback;
    };
    const auto flag = [&](const char* member) {
      const auto it = value.find(member);
      return it != value.end() && it->is_boolean() && it->get<bool>();
    };
    b.startCheckpoints = number("startCheckpoints", 0);
    b.stopCheckpoints = number("stopCheckpoints", 0);
    b.waitHint = number("waitHint", DWORD{0});
    b.hangOnStart = flag("hangOnStart");
    b.hangOnStop = flag("hangOnStop");
    b.refuseStop = flag("refuseStop");
    b.startFails = number("startFails", DWORD{0});
    const auto initial = value.find("initialState");
    if (initial != value.end() && initial->is_string())
      b.initialState = FromUtf8(initial->get<std::string>());
  }
  return b;
}

// Loading, changing and writing form one step under the lock, so no other process using it can
// write between the read and the write. If `change` throws, the exception passes through and
// nothing is written.
DWORD WithStates(const std::function<void(std::map<std::wstring, ServiceState>&)>& change) {
  const Machine& machine = Machine::Current();
  std::error_code ec;
  std::filesystem::create_directories(machine.SystemDir(), ec);
  const std::filesystem::path file = machine.SystemDir() / "services.json";
  // Declared outside the try block so that the lock is held until the function returns, past the
  // write.
  std::optional<hostfile::ExclusiveLock> lock;
  std::map<std::wstring, ServiceState> states;
  try {
    lock.emplace(machine.SystemDir() / "services.lock");
    states = Load(file);
  } catch (const StateFileInvalid&) {
    return ERROR_FILE_INVALID;
  } catch (const std::exception&) {
    return ERROR_CANTOPEN;
  }
  const std::string before = Dump(states);
  change(states);
  const std::string after = Dump(states);
  // A change that leaves everything as it was does not touch the file, so plain queries of settled
  // services cause no writes.
  if (after == before) return ERROR_SUCCESS;
  try {
    hostfile::WriteAtomic(file, after);
  } catch (const std::exception&) {
    return ERROR_CANTWRITE;
  }
  return ERROR_SUCCESS;
}

// The reference points into the map that was passed in, so inside WithStates it must not be kept
// after the callback ends.
ServiceState& StateOf(std::map<std::wstring, ServiceState>& states, const ServiceConfig& config) {
  const std::wstring key = ToLower(config.name);
  auto it = states.find(key);
  if (it != states.end()) return it->second;
  const Behaviour behaviour = LoadBehaviour(config.name);
  ServiceState state;
  if (behaviour.initialState == L"running")
    state.state = SERVICE_RUNNING;
  else if (behaviour.initialState == L"stopped")
    state.state = SERVICE_STOPPED;
  else
    state.state = config.startType <= SERVICE_AUTO_START ? SERVICE_RUNNING : SERVICE_STOPPED;
  return states[key] = state;
}

// One call is one step of a pending state. With remaining at 3, the first call leaves 2 and check
// point 1, the second leaves 1 and check point 2, and the third reaches the final state and clears
// check point and wait hint.
void Advance(ServiceState& s, const Behaviour& behaviour) {
  if (s.state != SERVICE_START_PENDING && s.state != SERVICE_STOP_PENDING) return;
  // A negative count marks a hanging service: it stays pending and its check point stands still.
  if (s.remaining < 0) return;
  if (--s.remaining > 0) {
    ++s.checkPoint;
    return;
  }
  if (s.state == SERVICE_START_PENDING && behaviour.startFails == 0) {
    s.state = SERVICE_RUNNING;
  } else {
    // A start that is set to fail goes through its check points first, then ends stopped with the
    // configured code.
    if (s.state == SERVICE_START_PENDING) s.exitCode = behaviour.startFails;
    s.state = SERVICE_STOPPED;
  }
  s.checkPoint = 0;
  s.waitHint = 0;
}

namespace {

void BeginPending(ServiceState& s, DWORD pendingState, bool hang, int checkpoints,
                  const Behaviour& behaviour) {
  s.state = pendingState;
  s.checkPoint = 0;
  s.waitHint = behaviour.waitHint;
  // The extra one pays for the Advance call below. With 0 check points the count goes from 1 to 0
  // and the final state is reached at once; with 2 the caller first sees check point 1.
  s.remaining = hang ? -1 : checkpoints + 1;
  Advance(s, behaviour);
}

}  // namespace

void BeginStart(ServiceState& s, const Behaviour& behaviour) {
  // Clears the code left by an earlier failed start. BeginStop leaves the exit code alone.
  s.exitCode = 0;
  BeginPending(s, SERVICE_START_PENDING, behaviour.hangOnStart, behaviour.startCheckpoints, behaviour);
}

void BeginStop(ServiceState& s, const Behaviour& behaviour) {
  BeginPending(s, SERVICE_STOP_PENDING, behaviour.hangOnStop, behaviour.stopCheckpoints, behaviour);
}

// Also removes the entries of ended processes and those without handles, so a process that died
// without closing its handles does not hold up a deletion. Within WithStates the shortened map is
// saved.
int OpenHandles(ServiceState& s) {
  int total = 0;
  for (auto it = s.handles.begin(); it != s.handles.end();) {
    // Signal 0 sends nothing and just tests for the process. EPERM means that it exists but
    // belongs to another user, so it counts as alive.
    const bool alive = it->first == ::getpid() || ::kill(it->first, 0) == 0 || errno == EPERM;
    if (!alive || it->second <= 0) {
      it = s.handles.erase(it);
    } else {
      total += it->second;
      ++it;
    }
  }
  return total;
}

}  // namespace winsim::services
