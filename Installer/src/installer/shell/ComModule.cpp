/*
 * Registers and removes the executable as a COM server and stores the AppID's permissions in the
 * registry. SetModuleInstance comes before RunRegistration, because both registration scripts are
 * read from the resources of the instance it keeps. RunRegistration picks one action from the
 * command line and passes a per-user flag down, which selects the registrar's scope and the
 * matching type library call. Registration and removal both stop at the first step that fails and
 * return its HRESULT.
 */
#include "shell/ComModule.h"

#include <array>

#include <winsim/errors.h>
#include <winsim/memory.h>
#include <winsim/module.h>
#include <winsim/oleauto.h>
#include <winsim/registrar.h>
#include <winsim/registry.h>
#include <winsim/security.h>

#include "commandline/CommandLine.h"
#include "controller/ViewHolderImpl.h"
#include "log/Log.h"

namespace TrelisInstaller {
namespace {

constexpr wchar_t kAppId[] = L"{BC17F4E7-DE2E-4489-87F1-A4C55A0CD9B1}";
constexpr GUID kLibId = {0xD7E8D723, 0xA9B2, 0x4C8B, {0xB6, 0x6C, 0x52, 0x1D, 0x97, 0x1A, 0x63, 0xE3}};
constexpr WORD kLibMajor = 1;
constexpr WORD kLibMinor = 0;
constexpr LCID kLibLcid = 0x409;
constexpr UINT kAppIdScript = 101;
constexpr UINT kClassScript = 106;
// Interactive users, administrators and the system may start and call the
// server; callers below medium integrity may not.
constexpr wchar_t kPermissions[] = L"O:BAG:BAD:(A;;0xb;;;IU)(A;;0xb;;;BA)(A;;0xb;;;SY)S:(ML;;NX;;;ME)";

std::wstring ModulePath() {
  std::array<wchar_t, 1024> path{};
  // GetModuleFileNameW returns the buffer size when it truncates, so a length of 1024 counts as
  // failure and gives an empty string, never a cut path.
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  return length && length < path.size() ? std::wstring(path.data(), length) : std::wstring();
}

bool Has(const CommandLine& commandLine, const wchar_t* name) {
  return commandLine.HasParam(std::wstring(L"/") + name) || commandLine.HasParam(std::wstring(L"-") + name);
}

winsim::com::Registrar MakeRegistrar(bool perUser) {
  winsim::com::Registrar registrar;
  registrar.AddReplacement(L"APPID", kAppId);
  registrar.SetPerUser(perUser);
  return registrar;
}

}  // namespace

// The converted descriptor is self-relative, one contiguous block, so its bytes can be stored
// directly as REG_BINARY. Both values get the same bytes, and the second is written only if the
// first succeeded.
void WriteAppIdPermissions() {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPermissions, SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    return;
  HKEY key = nullptr;
  const std::wstring path = std::wstring(L"SOFTWARE\\Classes\\AppID\\") + kAppId;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE,
                                   nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) {
    const auto bytes = static_cast<const BYTE*>(descriptor);
    const DWORD size = GetSecurityDescriptorLength(descriptor);
    status = RegSetValueExW(key, L"LaunchPermission", 0, REG_BINARY, bytes, size);
    if (status == ERROR_SUCCESS)
      status = RegSetValueExW(key, L"AccessPermission", 0, REG_BINARY, bytes, size);
    RegCloseKey(key);
  }
  if (status != ERROR_SUCCESS) {
    LOG_INST(Error) << L"Failed to write the permissions of HKLM\\" << path << L", error " << status;
  }
  LocalFree(descriptor);
}

}  // namespace TrelisInstaller

using namespace TrelisInstaller;

CTrelisInstallerComModule& CTrelisInstallerComModule::Instance() {
  static CTrelisInstallerComModule module;
  return module;
}

void CTrelisInstallerComModule::SetModuleInstance(HINSTANCE instance) {
  WriteAppIdPermissions();
  instance_ = instance;
  // SetRegistrationMode has to be called before this, or the controller would be created for a run
  // that needs no interface.
  if (!registrationMode_) ViewHolderImpl::Instance()->HInstance(instance);
}

bool CTrelisInstallerComModule::IsRegistrationCommand() {
  const CommandLine& commandLine = CommandLine::Instance();
  for (const wchar_t* name : {L"UnregServer", L"RegServer", L"UnregServerPerUser", L"RegServerPerUser"})
    if (Has(commandLine, name)) return true;
  return false;
}

HRESULT CTrelisInstallerComModule::RunRegistration() {
  // Run has already initialised COM on this thread when it calls here. The nested call then
  // succeeds with S_FALSE and still needs its own CoUninitialize below.
  const HRESULT initialized = CoInitialize(nullptr);
  if (FAILED(initialized)) return initialized;
  const CommandLine& commandLine = CommandLine::Instance();
  HRESULT result = S_OK;
  // The first match wins, and removal is tested before registration: with both "/RegServer" and
  // "/UnregServer" given, the server is removed.
  if (Has(commandLine, L"UnregServer")) {
    result = UnregisterServer(false);
  } else if (Has(commandLine, L"RegServer")) {
    result = RegisterServer(false);
  } else if (Has(commandLine, L"UnregServerPerUser")) {
    result = UnregisterServer(true);
  } else if (Has(commandLine, L"RegServerPerUser")) {
    result = RegisterServer(true);
  }
  CoUninitialize();
  return result;
}

HRESULT CTrelisInstallerComModule::RegisterServer(bool perUser) {
  auto registrar = MakeRegistrar(perUser);
  HRESULT result = registrar.ResourceRegister(instance_, kAppIdScript);
  if (SUCCEEDED(result)) result = registrar.ResourceRegister(instance_, kClassScript);
  if (FAILED(result)) return result;
  const std::wstring path = ModulePath();
  ITypeLib* library = nullptr;
  // REGKIND_NONE only loads the library, leaving the choice between machine and user registration
  // to the call below.
  result = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
  if (FAILED(result)) return result;
  // RegisterTypeLibForUser takes a non-const string, hence the writable copy.
  std::wstring file = path;
  result = perUser ? RegisterTypeLibForUser(library, file.data(), nullptr)
                   : RegisterTypeLib(library, file.c_str(), nullptr);
  library->Release();
  return result;
}

HRESULT CTrelisInstallerComModule::UnregisterServer(bool perUser) {
  auto registrar = MakeRegistrar(perUser);
  HRESULT result = registrar.ResourceUnregister(instance_, kClassScript);
  if (FAILED(result)) return result;
  // The library is identified by the constants above, not by loading the file, so they must stay
  // equal to the identity of the registered type library.
  result = perUser ? UnRegisterTypeLibForUser(kLibId, kLibMajor, kLibMinor, kLibLcid, SYS_WIN32)
                   : UnRegisterTypeLib(kLibId, kLibMajor, kLibMinor, kLibLcid, SYS_WIN32);
  if (FAILED(result)) return result;
  // The AppID goes last, so a failure in an earlier step leaves it registered.
  return registrar.ResourceUnregister(instance_, kAppIdScript);
}
