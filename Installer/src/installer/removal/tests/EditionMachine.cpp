#include "EditionMachine.h"

#include <filesystem>

#include <winsim/environment.h>
#include <winsim/reg_file.h>
#include <winsim/registry.h>
#include <winsim/text.h>

#include "removal/EditionFolders.h"
#include "removal/EditionTraits.h"
#include "removal/MsiRegistration.h"

namespace RemovalTool::testing {
namespace {

// A braced GUID made from an edition, a module and a kind of code.
std::wstring FixtureGuid(EditionId id, int module, int kind) {
  wchar_t text[39];
  std::swprintf(text, 39, L"{%08X-%04X-4000-8000-0000000000%02X}",
                0xC0DE0000u + static_cast<unsigned>(id) * 16u + module, kind, static_cast<unsigned>(module));
  return text;
}

std::wstring RegString(const std::wstring& text) {
  std::wstring out = L"\"";
  for (wchar_t c : text) {
    if (c == L'\\' || c == L'"') out += L'\\';
    out += c;
  }
  return out + L"\"";
}

}  // namespace

std::wstring EditionMachine::ProductCode(EditionId id, int module) {
  return FixtureGuid(id, module, 1);
}

std::wstring EditionMachine::ComponentCode(EditionId id, int module) {
  return FixtureGuid(id, module, 2);
}

void EditionMachine::ImportReg(const std::wstring& body, REGSAM view) {
  const std::string bytes =
      "\xFF\xFE" + winsim::ToUtf16Le(L"Windows Registry Editor Version 5.00\r\n\r\n" + body);
  winsim::regfile::Import(bytes, view);
}

void EditionMachine::InstallStandIn(const std::wstring& path) {
  namespace fs = std::filesystem;
  fs::create_directories(Host(path).parent_path());
  fs::copy_file(SERVER_STANDIN, Host(path), fs::copy_options::overwrite_existing);
}

void EditionMachine::InstallEdition(EditionId id, const std::wstring& managerVersion) {
  const EditionData& edition = Edition(id);
  const std::wstring x86Folder = ProgramFilesFolder(edition);
  const std::wstring nativeFolder = NativeProgramFilesFolder(edition);
  const std::wstring installer =
      L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\";
  std::wstring machineView;
  for (const ModuleRow& module : edition.modules) {
    const std::wstring product = PackGuid(ProductCode(id, module.id));
    const std::wstring upgrade = PackGuid(module.upgradeCode);
    const bool x64 = module.id == kMainModuleX64 || module.id == kOcrModuleX64;
    const std::wstring location = module.id == kManagerModule
                                      ? ManagerFolder(edition)
                                      : (x64 && !nativeFolder.empty() ? nativeFolder : x86Folder);
    const std::wstring version = module.id == kManagerModule ? managerVersion : L"21.0.1.100";
    machineView +=
        L"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Installer\\Products\\" + product +
        L"]\r\n\"ProductName\"=" + RegString(std::wstring(edition.productName) + L" " + module.name) +
        L"\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Installer\\Features\\" + product +
        L"]\r\n\"Complete\"=\"\"\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Installer\\UpgradeCodes\\" +
        upgrade + L"]\r\n\"" + product + L"\"=\"\"\r\n\r\n[" + installer + L"UpgradeCodes\\" + upgrade +
        L"]\r\n\"" + product + L"\"=\"\"\r\n\r\n[" + installer + L"UserData\\S-1-5-18\\Products\\" + product +
        L"\\InstallProperties]\r\n\"DisplayVersion\"=" + RegString(version) + L"\r\n\"InstallLocation\"=" +
        RegString(location) + L"\r\n\r\n[" + installer + L"UserData\\S-1-5-18\\Components\\" +
        PackGuid(ComponentCode(id, module.id)) + L"]\r\n\"" + product + L"\"=" +
        RegString(location + L"module" + std::to_wstring(module.id) + L".dll") + L"\r\n\r\n";
  }
  for (const ServiceRow& service : edition.services) {
    const std::wstring program = x86Folder + service.programFile;
    machineView += L"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" +
                   std::wstring(service.serviceName) +
                   L"]\r\n\"Type\"=dword:00000010\r\n\"Start\"=dword:00000003\r\n\"ImagePath\"=" +
                   RegString(L"\"" + program + L"\"") + L"\r\n\r\n";
    InstallStandIn(program);
  }
  for (const wchar_t* name : edition.serviceKeyNames)
    machineView +=
        L"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + std::wstring(name) + L"]\r\n\r\n";
  machineView += L"[HKEY_CURRENT_USER\\Software\\" + std::wstring(edition.productName) +
                 L"\\Settings]\r\n\"Language\"=\"en\"\r\n\r\n[HKEY_USERS\\.DEFAULT\\Software\\" +
                 edition.productName + L"]\r\n\r\n";
  ImportReg(machineView, KEY_WOW64_64KEY);
  ImportReg(L"[HKEY_LOCAL_MACHINE\\SOFTWARE\\" + std::wstring(edition.productName) +
                L"\\Links]\r\n\"params\"=\"x\"\r\n\r\n[HKEY_LOCAL_"
                L"MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
                L"Uninstall\\" +
                edition.uninstallEntry + L"]\r\n\"DisplayName\"=" + RegString(edition.productName) +
                L"\r\n\r\n",
            KEY_WOW64_32KEY);

  for (const std::wstring& library : GetAddinDllList()) WriteFile(x86Folder + library, "library");
  WriteFile(x86Folder + L"quorvel.exe", "program");
  WriteFile(StatisticsDllPath(edition), "library");
  WriteFile(AppDataFolder(edition) + L"settings.xml", "<settings/>");
  WriteFile(CompanyAppDataFolder(edition) + L"shared.dat", "data");
  WriteFile(CommonProgramsFolder(edition) + edition.productName + L".lnk", "link");
  WriteFile(CommonDesktopFolder() + L"\\" + edition.productName + L".lnk", "link");
  WriteFile(QuickLaunchFolder() + edition.productName + L".lnk", "link");
  if (*edition.managerFolder) WriteFile(ManagerFolder(edition) + L"manager.exe", "program");
}

}  // namespace RemovalTool::testing
