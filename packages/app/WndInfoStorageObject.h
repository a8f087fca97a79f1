// The application's automation object "WSLib.WndInfoStorage", reached by
// name through IDispatch: GetAppInstanceData(key, processId) answers the
// instance data of "Quorvel MDI-APP"; StopUserApps(carefully, timeoutMs)
// answers a careful stop as the machine says and a forced one with S_OK,
// and a stop that succeeds closes the application when the machine says so;
// RescanPlugins() answers S_OK.
#pragma once

#include <functional>

#include <winsim/com.h>

#include "AppSettings.h"

namespace QuorvelApp {

// What the objects tell the program: `close` after a stop that succeeded (on
// the serving thread), `released` when the last reference of the server
// process went (on any thread).
struct ServerEvents {
  std::function<void()> close;
  std::function<void()> released;
};

// The class object of the automation object. Each object holds a reference
// of the server process while it lives.
IClassFactory* CreateWndInfoStorageFactory(const AppSettings& settings, ServerEvents events);

}  // namespace QuorvelApp
