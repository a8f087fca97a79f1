// CTrelisInstallerComModule: the executable as the COM server of the
// installer's class. It writes the class's launch and access permissions,
// hands the module instance to the controller and registers or unregisters
// the server ("/RegServer", "/UnregServer" and their per-user forms) from the
// executable's registration scripts (REGISTRY 101 and 106) and type library
// (TYPELIB 1).
#pragma once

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

 private:
  CTrelisInstallerComModule() = default;
  HRESULT RegisterServer(bool perUser);
  HRESULT UnregisterServer(bool perUser);

  HINSTANCE instance_ = nullptr;
  bool registrationMode_ = false;
};

namespace TrelisInstaller {

// The AppID's "LaunchPermission" and "AccessPermission"; a failed write is
// logged and the run goes on.
void WriteAppIdPermissions();

}  // namespace TrelisInstaller
