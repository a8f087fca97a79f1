// The remover of one earlier edition: its removal sequence, the edition's
// clean-up steps and the cache of its installed modules. `Edition` is one of
// the edition tags. A remover is used by one thread at a time.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <winsim/winpath.h>

#include "removal/EditionCleanup.h"
#include "removal/EditionFolders.h"
#include "removal/EditionTraits.h"
#include "removal/FolderCleanup.h"
#include "removal/FolderServices.h"
#include "removal/ModuleUninstall.h"
#include "removal/MsiRegistration.h"
#include "removal/ProductRemover.h"
#include "removal/ProgramClosing.h"
#include "removal/RegistrationCleanup.h"
#include "removal/RemovalRecord.h"
#include "removal/RemovalSequence.h"
#include "removal/SharedItems.h"

namespace RemovalTool {

template <class Edition>
class Remover final : public remover::IProductRemover {
 public:
  Remover() = default;
  explicit Remover(RemovalSettings settings) : settings_(std::move(settings)) {}

  // Also an edition whose removal was started and did not end.
  bool IsInstalled() override { return !GetInstalledModules().empty() || IsRemovalUnfinished(Data()); }
  bool IsCleanUpLeft() override { return IsRemovalUnfinished(Data()) && GetInstalledModules().empty(); }
  std::wstring GetConfigId() override { return {}; }
  std::wstring GetInstallationId() override { return ReadInstallationId(Data()); }
  std::wstring GetLinksParams() override { return ReadLinksParams(Data()); }

  // Install locations are read while the modules are there and recorded with
  // the removal, which a later remover finishes from its clean-up on when the
  // modules are gone; the first module left installed ends the sequence
  // before anything is deleted.
  void Uninstall(BeforeModule beforeModule, AfterModule afterModule) override {
    installLocations_ = ReadInstallLocations(Data());
    for (const std::wstring& location : RecordedInstallLocations(Data())) AddInstallLocation(location);
    RecordRemovalStarted(Data(), *installLocations_);
    StopProgramsAndServices();
    bool stopped = false;
    const BeforeModule before = [&](const std::wstring& name) {
      stopped = beforeModule && !beforeModule(name);
      return !stopped;
    };
    RemovalTool::RemoveModules(Data(), GetInstalledModules(), before, afterModule);
    EnsureModulesGone(Data(), stopped);
    UnregisterStatisticsLibrary(Data(), Kept());
    RemoveProgId();
    RemoveShortcuts();
    RemoveServices();
    RemoveFolders();
    RemoveRegistryKeys();
    RecordRemovalFinished(Data());
  }
  void StopProgramsAndServices() override {
    RemovalTool::StopProgramsAndServices(Data(), InstallLocations(), StayingProgramFolders(Staying()),
                                         settings_.programClosed);
  }
  void RemoveModules(BeforeModule beforeModule, AfterModule afterModule) override {
    RemovalTool::RemoveModules(Data(), GetInstalledModules(), beforeModule, afterModule);
  }
  void RemoveProgId() override { RemovalTool::RemoveProgId(Data(), Kept()); }
  void RemoveFolders() override { RemovalTool::RemoveFolders(Data(), InstallLocations(), Kept()); }
  void RemoveRegistryKeys() override { RemovalTool::RemoveRegistryKeys(Data(), Kept()); }
  void RemoveShortcuts() override { RemovalTool::RemoveShortcuts(Data(), Kept()); }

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
  // The services run from the edition's folders, its packages' or not; where
  // an edition that stays shares those folders, only the edition's own.
  void RemoveServices() {
    if (Kept().productItems) {
      DeleteOwnServices(Data(), Staying());
      return;
    }
    std::vector<std::wstring> folders = InstallLocations();
    folders.push_back(ProgramFilesFolder(Data()));
    folders.push_back(NativeProgramFilesFolder(Data()));
    DeleteServicesIn(folders);
  }
  void AddInstallLocation(const std::wstring& location) {
    for (const std::wstring& known : *installLocations_)
      if (winsim::winpath::Equal(known, location)) return;
    installLocations_->push_back(location);
  }
  KeptItems Kept() const { return SharedWithStaying(Data(), Staying()); }
  // The other editions that stay.
  std::set<EditionId> Staying() const {
    std::set<EditionId> staying = EditionsOf(settings_.staying);
    staying.erase(Data().id);
    return staying;
  }
  const std::vector<std::wstring>& InstallLocations() {
    if (!installLocations_) installLocations_ = ReadInstallLocations(Data());
    return *installLocations_;
  }

  RemovalSettings settings_;
  std::optional<InstalledModuleMap> installedModules_;
  std::optional<std::vector<std::wstring>> installLocations_;
};

}  // namespace RemovalTool
