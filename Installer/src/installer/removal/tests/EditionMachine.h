// Installs an earlier edition on the test machine from the edition table, as
// its packages and its own programs left it: the Windows Installer
// registration of every module (msi.h's layout, one component per module),
// services, software, default-user and Uninstall keys, the server stand-in
// at the service programs' paths, add-in libraries, the statistics library,
// per-user and company folders and shortcuts.
#pragma once

#include <string>

#include <winsim/testing/machine_test.h>
#include <winsim/types.h>

#include "removal/EditionTable.h"

namespace RemovalTool::testing {

class EditionMachine : public winsim::testing::MachineTest {
 protected:
  // Installs the edition (x86 modules in the Program Files folder, x64
  // modules in the native one). `managerVersion` is the manager module's
  // version text.
  void InstallEdition(EditionId id, const std::wstring& managerVersion = L"");
  // The product code the fixture gives a module of an edition.
  static std::wstring ProductCode(EditionId id, int module);
  // The component code the fixture gives a module (braced).
  static std::wstring ComponentCode(EditionId id, int module);
  // Imports .reg text (written as regedit writes it, UTF-16LE) in a view.
  static void ImportReg(const std::wstring& body, REGSAM view);
  // Copies the server stand-in to a Windows path of the machine.
  void InstallStandIn(const std::wstring& path);
  // Runs the machine as 32-bit Windows.
  void MakeX86() { SetSetting("/architecture", "\"x86\""); }
};

}  // namespace RemovalTool::testing
