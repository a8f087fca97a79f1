/*
 * Uninstalls an edition's modules by running msiexec and judging its exit code. RemoveModules
 * walks the module map backwards and calls UninstallModule for each entry, which finds the product
 * through its upgrade code, builds the command line and runs it through RunAndWait. Exit code 1612
 * leads to a single detour: the registration is taken out of the registry and the uninstall is
 * asked for again. Failures leave as std::system_error, so a module that fails ends the walk and
 * the lower ones stay untouched.
 */
#include "removal/ModuleUninstall.h"

#include <cwctype>
#include <system_error>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/msi.h>
#include <winsim/process.h>
#include <winsim/sync.h>

#include "removal/EditionCleanup.h"
#include "removal/MsiRegistration.h"
#include "removal/RegistryHelpers.h"
#include "removal/WindowsError.h"

namespace RemovalTool {
namespace {

constexpr DWORD kSourceAbsent = 1612;  // ERROR_INSTALL_SOURCE_ABSENT
constexpr DWORD kRebootRequired = 3010;
constexpr DWORD kRestartRequired = 3011;

[[noreturn]] void Fail(DWORD code) {
  throw std::system_error(static_cast<int>(code), WindowsCategory());
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": nothing else may reach a command line.
bool IsBracedGuid(const std::wstring& text) {
  if (text.size() != 38 || text.front() != L'{' || text.back() != L'}') return false;
  for (size_t i = 1; i < 37; ++i) {
    // The 38 characters are two braces, 32 digits and four hyphens. After the brace and eight
    // digits the first hyphen is at 9, and each group of four digits puts the next one five
    // further on.
    const bool hyphen = i == 9 || i == 14 || i == 19 || i == 24;
    if (hyphen ? text[i] != L'-' : !std::iswxdigit(text[i])) return false;
  }
  return true;
}

std::wstring Msiexec() {
  const std::wstring path = SystemProgramPath(L"msiexec.exe");
  if (path.empty()) Fail(ERROR_PATH_NOT_FOUND);
  return path;
}

// Runs the program named by `application` and answers its exit code.
DWORD RunAndWait(const std::wstring& application, const std::wstring& commandLine, DWORD limit) {
  // CreateProcessW may write into its command line, so it gets a writable copy with its own
  // terminator.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    Fail(GetLastError());
  CloseHandle(process.hThread);
  const DWORD wait = WaitForSingleObject(process.hProcess, limit);
  DWORD exitCode = ERROR_TIMEOUT;
  if (wait == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &exitCode);
  } else {
    TerminateProcess(process.hProcess, ERROR_TIMEOUT);
    // TerminateProcess only starts the ending; this wait makes sure that the process is gone
    // before the timeout is reported.
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  CloseHandle(process.hProcess);
  if (wait != WAIT_OBJECT_0) Fail(ERROR_TIMEOUT);
  return exitCode;
}

// 3010 and 3011 mean that the work is done and a restart is due, so they count as success.
bool Succeeded(DWORD code) {
  return code == ERROR_SUCCESS || code == kRebootRequired || code == kRestartRequired;
}

}  // namespace

UninstallOutcome UninstallModule(const std::wstring& upgradeCode, DWORD limit, DWORD busyLimit) {
  wchar_t product[39] = {};
  if (MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, 0, product) != ERROR_SUCCESS) return {};
  UninstallOutcome outcome;
  outcome.productCode = product;
  if (!IsBracedGuid(outcome.productCode)) Fail(ERROR_BAD_CONFIGURATION);
  // Read before msiexec runs, since a successful uninstall takes the product's registration with
  // it.
  outcome.version = GetProductVersionString(outcome.productCode);
  const std::wstring msiexec = Msiexec();
  const std::wstring commandLine = L"\"" + msiexec + L"\" /quiet /norestart /uninstall " +
                                   outcome.productCode +
                                   L" MSIRESTARTMANAGERCONTROL=0 MSIRMSHUTDOWN=2 SHOWSURV=0";
  outcome.exitCode =
      WinCommon::CallWhileInstallerBusy([&] { return RunAndWait(msiexec, commandLine, limit); }, busyLimit);
  return outcome;
}

bool RemoveModules(const EditionData& edition, const InstalledModuleMap& modules,
                   const remover::IProductRemover::BeforeModule& beforeModule,
                   const remover::IProductRemover::AfterModule& afterModule, DWORD limit) {
  for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
    const auto& [id, module] = *it;
    // The manager's service bears the name of its folder; it holds the module's files.
    if (id == kManagerModule && *edition.managerFolder) StopService(edition.managerFolder);
    if (beforeModule && !beforeModule(module.name)) return false;
    UninstallOutcome outcome = UninstallModule(module.upgradeCode, limit);
    if (outcome.exitCode == kSourceAbsent) {
      UnregisterServices(edition);
      UnregisterAddins(edition);
      // Fetched while the product is still registered; after the next line the installer could no
      // longer tell which components belong to it.
      const std::vector<std::wstring> components = GetProductComponentCodes(module.productCode);
      RemoveMsiRegistration(PackGuid(module.productCode), PackGuid(module.upgradeCode), components);
      // With the link from the upgrade code gone, the lookup normally finds no product and the
      // answer is 0 without another msiexec run. A further product related to the same code would
      // be uninstalled here.
      outcome = UninstallModule(module.upgradeCode, limit);
    }
    // This judges the second attempt too: a 1612 that comes back is thrown, with no third try.
    if (!Succeeded(outcome.exitCode)) Fail(outcome.exitCode);
    if (afterModule)
      afterModule(
          {edition.productName, module.name, outcome.productCode, module.upgradeCode, outcome.version});
  }
  return true;
}

}  // namespace RemovalTool
