// A test machine with earlier editions installed as their setups left them
// (see EditionInstaller).
#pragma once

#include <string>

#include <winsim/testing/machine_test.h>
#include <winsim/types.h>

#include "EditionInstaller.h"
#include "removal/EditionTable.h"

namespace RemovalTool::testing {

class EditionMachine : public winsim::testing::MachineTest {
 protected:
  void InstallEdition(EditionId id) { ASSERT_NO_THROW(testing::InstallEdition(id)); }
  // Installs one module's package through msiexec.
  void InstallModule(EditionId id, int module) {
    EXPECT_EQ(testing::InstallModule(id, module), 0u) << testing::PackagePath(id, module);
  }
  // Replaces the version text that a product is registered with.
  static void SetRegisteredVersion(const std::wstring& productCode, const std::wstring& text);
  // Replaces the install location that a product is registered with.
  static void SetInstallLocation(const std::wstring& productCode, const std::wstring& text);
  static std::wstring PackagePath(EditionId id, int module) { return testing::PackagePath(id, module); }
  static std::wstring ForeignPackagePath() { return testing::ForeignPackagePath(); }
  static std::wstring PackageProductCode(const std::wstring& package) {
    return testing::PackageProductCode(package);
  }
  // The product code of a module of an edition.
  static std::wstring ProductCode(EditionId id, int module) {
    return PackageProductCode(PackagePath(id, module));
  }
  static DWORD Run(const std::wstring& commandLine) { return testing::Run(commandLine); }
  static void ImportReg(const std::wstring& body, REGSAM view) { testing::ImportReg(body, view); }
  static void InstallStandIn(const std::wstring& path) { testing::InstallStandIn(path); }
  // Runs the machine as 32-bit Windows.
  void MakeX86() { SetSetting("/architecture", "\"x86\""); }
};

}  // namespace RemovalTool::testing
