#include "EditionTraces.h"

#include <utility>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/machine.h>
#include <winsim/msi.h>
#include <winsim/services.h>
#include <winsim/text.h>

#include "EditionInstaller.h"
#include "errors/Exception.h"
#include "registry/Registry.h"
#include "removal/EditionFolders.h"
#include "removal/EditionTraits.h"
#include "removal/MsiRegistration.h"

namespace RemovalTool::testing {
namespace {

namespace Registry = WinCommon::Registry;

// A place and whether it is there.
using Place = std::pair<std::string, bool>;

constexpr wchar_t kUninstall[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr wchar_t kUserDataProducts[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\";

bool PathThere(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool ServiceThere(const std::wstring& name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return false;
  SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS);
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return service != nullptr;
}

bool ProductRegistered(const std::wstring& productCode) {
  wchar_t version[64];
  DWORD chars = 64;
  return MsiGetProductInfoW(productCode.c_str(), INSTALLPROPERTY_VERSIONSTRING, version, &chars) ==
         ERROR_SUCCESS;
}

// The classes, in either registry view, whose local server is a program
// whose path ends in `program` ("\Quorvel 2021\tessel-svc.exe").
std::vector<std::wstring> ClassesServedBy(const std::wstring& program) {
  std::vector<std::wstring> found;
  const std::wstring classes = L"SOFTWARE\\Classes\\CLSID";
  const std::wstring ending = winsim::ToLower(program) + L"\"";
  for (const auto view : {Registry::Key32, Registry::Key64}) {
    // A view in which nothing registered a class has no key for them.
    if (!Registry::KeyExistsEx(HKEY_LOCAL_MACHINE, classes, view)) continue;
    const Registry::NameList names = Registry::EnumerateSubkeysEx(HKEY_LOCAL_MACHINE, classes, view);
    for (const std::wstring& clsid : *names) {
      std::wstring server;
      try {
        Registry::LoadStringEx(HKEY_LOCAL_MACHINE, classes + L"\\" + clsid + L"\\LocalServer32", L"", server,
                               view);
      } catch (const WinCommon::Exception&) {
        continue;
      }
      if (winsim::ToLower(server).ends_with(ending)) found.push_back(clsid);
    }
  }
  return found;
}

std::vector<Place> Places(EditionId id) {
  const EditionData& edition = Edition(id);
  const std::wstring name = edition.productName;
  const bool x64 = winsim::Machine::Current().Is64Bit();
  std::vector<Place> places;
  const auto add = [&places](const std::wstring& place, bool there) {
    places.emplace_back(winsim::ToUtf8(place), there);
  };

  const InstalledModuleMap modules = GetInstalledModules(id);
  for (const ModuleRow& module : edition.modules) {
    if (IsX64Module(module.id) && !x64) continue;
    const std::wstring productCode = PackageProductCode(PackagePath(id, module.id));
    add(L"module " + std::wstring(module.name) + L" by its upgrade code", modules.count(module.id) != 0);
    add(L"product " + productCode, ProductRegistered(productCode));
    add(L"UserData of " + productCode,
        Registry::KeyExistsEx(HKEY_LOCAL_MACHINE, kUserDataProducts + PackGuid(productCode),
                              Registry::Key64));
  }

  for (const std::wstring& folder :
       {ProgramFilesFolder(edition), NativeProgramFilesFolder(edition), ManagerFolder(edition),
        AppDataFolder(edition), CommonAppDataFolder(edition)})
    if (!folder.empty()) add(L"folder " + folder, PathThere(folder));
  const std::wstring group = CommonProgramsFolder(edition);
  for (const std::wstring& shortcut :
       {CommonDesktopFolder() + L"\\" + name + L".lnk", QuickLaunchFolder() + name + L".lnk",
        group + name + L".lnk", group + L"Uninstall " + name + L".lnk",
        group + L"Uninstall or Modify " + name + L".lnk"})
    add(L"shortcut " + shortcut, PathThere(shortcut));

  const std::wstring software = L"Software\\" + name;
  add(L"HKLM\\" + software + L" (64-bit view)",
      Registry::KeyExistsEx(HKEY_LOCAL_MACHINE, software, Registry::Key64));
  if (x64)
    add(L"HKLM\\" + software + L" (32-bit view)",
        Registry::KeyExistsEx(HKEY_LOCAL_MACHINE, software, Registry::Key32));
  add(L"HKCU\\" + software, Registry::KeyExists(HKEY_CURRENT_USER, software));
  add(L"HKU\\.DEFAULT\\" + software, Registry::KeyExists(HKEY_USERS, L".DEFAULT\\" + software));
  const std::wstring uninstall = kUninstall + std::wstring(edition.uninstallEntry);
  add(L"HKLM\\" + uninstall + L" (either view)",
      Registry::KeyExistsEx(HKEY_LOCAL_MACHINE, uninstall, Registry::Key32) ||
          Registry::KeyExistsEx(HKEY_LOCAL_MACHINE, uninstall, Registry::Key64));
  for (const wchar_t* key : edition.serviceKeyNames)
    add(L"HKLM\\" + std::wstring(ServicesKeyPath) + L"\\" + key,
        Registry::KeyExists(HKEY_LOCAL_MACHINE, std::wstring(ServicesKeyPath) + L"\\" + key));
  for (const ServiceRow& service : edition.services)
    add(L"service " + std::wstring(service.serviceName), ServiceThere(service.serviceName));

  // The server of the PDF-creation service unregisters its classes.
  for (const ServiceRow& service : edition.services)
    if (std::wstring(service.serviceName).find(L" Tessel") != std::wstring::npos) {
      std::wstring classes = L"classes served by \\" + name + L"\\" + service.programFile + L":";
      const std::vector<std::wstring> served = ClassesServedBy(L"\\" + name + L"\\" + service.programFile);
      for (const std::wstring& clsid : served) classes += L" " + clsid;
      add(classes, !served.empty());
    }
  return places;
}

std::vector<std::string> Select(EditionId id, bool there) {
  std::vector<std::string> selected;
  for (const auto& [place, present] : Places(id))
    if (present == there) selected.push_back(place);
  return selected;
}

}  // namespace

std::vector<std::string> EditionPlacesLeft(EditionId id) {
  return Select(id, true);
}

std::vector<std::string> EditionPlacesMissing(EditionId id) {
  return Select(id, false);
}

}  // namespace RemovalTool::testing
