// Installs earlier editions on the current machine as their setups left
// them: the module packages (built from the edition template) installed by
// msiexec, the server stand-in as the service programs with their classes,
// the services, software (with the installation id and Links parameters in
// the view the removers read), default-user, Uninstall and ProgID keys,
// per-user and company folders, and real shortcuts. Used by the tests'
// fixture and by the fixture program for hand use.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <winsim/types.h>

#include "removal/EditionTable.h"

namespace RemovalTool::testing {

// A step of an installation that failed (msiexec, a shortcut).
class FixtureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The Windows path of a module's package on the machine (copied there on
// first use; its folder is the package's source).
std::wstring PackagePath(EditionId id, int module);
// The package of the foreign product that shares the common runtime.
std::wstring ForeignPackagePath();
// The product code of a package, as its Property table holds it.
std::wstring PackageProductCode(const std::wstring& package);
// Runs a command line on the machine and answers its exit code.
DWORD Run(const std::wstring& commandLine);
// `text` as a quoted string value of .reg text.
std::wstring RegString(const std::wstring& text);
// Imports .reg text (written as regedit writes it, UTF-16LE) in a view.
void ImportReg(const std::wstring& body, REGSAM view);
// Copies the server stand-in to a Windows path of the machine.
void InstallStandIn(const std::wstring& path);
// Whether a module is built for 64-bit Windows.
bool IsX64Module(int module);

// Installs one module's package through msiexec; its exit code.
DWORD InstallModule(EditionId id, int module);
// Installs the foreign product; throws FixtureError when msiexec fails.
void InstallForeignProduct();
// Installs the edition: every module whose package fits the machine (x64
// modules only on 64-bit Windows), then what its setup added. Throws
// FixtureError when a module does not install.
void InstallEdition(EditionId id);
// Runs the edition as a user would find it running: the server stand-in as
// its programs (until ended), its services running.
void StartEdition(EditionId id);
// A shortcut file (.lnk) to `target`, written through the shell.
void MakeShortcut(const std::wstring& path, const std::wstring& target);

}  // namespace RemovalTool::testing
