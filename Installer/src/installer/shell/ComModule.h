// CTrelisInstallerComModule: the executable as the COM server of the
// installer's class. It writes the class's launch and access permissions,
// hands the module instance to the controller, registers or unregisters the
// server ("/RegServer", "/UnregServer" and their per-user forms) from the
// executable's registration scripts (REGISTRY 101 and 106) and type library
// (TYPELIB 1), and runs the server: the user interface first, then the class
// object, the GUI loop until the window or the last server reference goes,
// and the controller's release.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include <winsim/types.h>

class CTrelisInstallerComModule {
 public:
  static CTrelisInstallerComModule& Instance();

  // Set by the entry for "/regserver" and "/unregserver": no interface is built.
  void SetRegistrationMode(bool registration) { registrationMode_ = registration; }
  bool IsRegistrationMode() const { return registrationMode_; }
  // The AppID permissions, then the instance for the module and the controller.
  void SetModuleInstance(HINSTANCE instance);
  // Whether the command line asks for a registration or a removal of the server.
  static bool IsRegistrationCommand();
  // The registration or removal the command line asks for; answers its HRESULT.
  HRESULT RunRegistration();
  // The module run: a registration command, else the server until its loop
  // ends; answers what becomes the exit code: a failed HRESULT, else the
  // result of the run's installation (0 when nothing failed).
  HRESULT Run();

  // The server process's references (any thread). The last one gone ends the
  // message loop through the shut-down monitor. Both answer the new count.
  ULONG Lock();
  ULONG Unlock();
  // A reference on the server process (taken now, without counting as a
  // client's object) that Unlock releases when the last copy goes.
  std::shared_ptr<void> HoldServerProcess();

 private:
  CTrelisInstallerComModule();
  HRESULT RegisterServer(bool perUser);
  HRESULT UnregisterServer(bool perUser);
  HRESULT RunServer();
  // The user interface, then the class object registered and resumed.
  HRESULT PreMessageLoop();
  void RunMessageLoop();
  HRESULT PostMessageLoop();
  // Waits for the shut-down event, then ends the main thread's loop. A
  // server started by COM ("-Embedding") that no client took an object of
  // within the class-object time-out ends without waiting for the event.
  void MonitorShutdown(HANDLE event);
  void EndMonitor();

  HINSTANCE instance_ = nullptr;
  bool registrationMode_ = false;
  DWORD mainThread_ = 0;
  DWORD classCookie_ = 0;
  std::atomic<HANDLE> shutdownEvent_{nullptr};
  std::thread monitor_;
  std::atomic<bool> activity_{false};
  // Set once a client holds an object of the class.
  std::atomic<bool> objectTaken_{false};
};

namespace TrelisInstaller {

// The AppID's "LaunchPermission" and "AccessPermission"; a failed write is
// logged and the run goes on.
void WriteAppIdPermissions();

}  // namespace TrelisInstaller
