// The remover of one earlier edition: the edition's clean-up steps and the
// cache of its installed modules. `Edition` is one of the edition tags.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "removal/EditionCleanup.h"
#include "removal/EditionFolders.h"
#include "removal/EditionTraits.h"
#include "removal/MsiRegistration.h"

namespace RemovalTool {

template <class Edition>
class Remover {
 public:
  // Windows Installer is asked once per remover; later calls copy that answer.
  InstalledModuleMap GetInstalledModules() {
    if (!installedModules_) installedModules_ = Edition::GetInstalledModules();
    return *installedModules_;
  }

  static DWORD RemoveMsiRegistration(const std::wstring& product, const std::wstring& upgrade,
                                     const std::vector<std::wstring>& components) {
    return RemovalTool::RemoveMsiRegistration(product, upgrade, components);
  }
  static void UnregisterServices() { RemovalTool::UnregisterServices(Data()); }
  static void UnregisterAddins() { RemovalTool::UnregisterAddins(Data()); }
  static std::vector<std::wstring> GetInstalledFiles() { return RemovalTool::GetInstalledFiles(Data()); }

  static std::wstring GetSoftwareKeyPath() { return SoftwareKeyPath(Data()); }
  static std::wstring GetDefaultUserKeyPath() { return DefaultUserKeyPath(Data()); }
  static std::vector<std::wstring> GetRegistryKeys() { return RemovalTool::GetRegistryKeys(Data()); }

  static std::wstring GetProgramFilesFolder() { return ProgramFilesFolder(Data()); }
  static std::wstring GetNativeProgramFilesFolder() { return NativeProgramFilesFolder(Data()); }
  static std::wstring GetManagerFolder() { return ManagerFolder(Data()); }
  static std::wstring GetAppDataFolder() { return AppDataFolder(Data()); }
  static std::wstring GetCommonAppDataFolder() { return CommonAppDataFolder(Data()); }
  static std::wstring GetCompanyAppDataFolder() { return CompanyAppDataFolder(Data()); }
  static std::wstring GetStatisticsDllPath() { return StatisticsDllPath(Data()); }
  static std::wstring GetCommonProgramsFolder() { return CommonProgramsFolder(Data()); }
  static std::wstring GetQuickLaunchFolder() { return QuickLaunchFolder(); }
  static std::wstring GetCommonDesktopFolder() { return CommonDesktopFolder(); }

 private:
  static const EditionData& Data() { return Edition::Data(); }

  std::optional<InstalledModuleMap> installedModules_;
};

}  // namespace RemovalTool
