/*
 * Serves per-edition lookups from the edition table, finds which of an edition's modules Windows
 * Installer knows, and unregisters service programs. The lookups copy table rows into containers
 * that the caller owns. For a service known only by name, the ImagePath is read from the registry,
 * expanded and cut down to an existing program file, which is then run with "/unregserver". An
 * unreadable key or a path that names no file ends that step quietly.
 */
#include "removal/EditionTraits.h"

#include <winsim/cmdline.h>
#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/msi.h>
#include <winsim/registry.h>
#include <winsim/winpath.h>

#include "errors/Exception.h"
#include "registry/Registry.h"
#include "removal/ProcessHelpers.h"
#include "removal/RegistryHelpers.h"

namespace RemovalTool {

std::wstring ExpandEnvironmentText(const std::wstring& text) {
  // This first call only asks for the size, which includes the terminating null.
  const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (needed == 0) return text;
  std::vector<wchar_t> buffer(needed, L'\0');
  if (ExpandEnvironmentStringsW(text.c_str(), buffer.data(), needed) == 0) return text;
  return buffer.data();
}

namespace {

// A file named by its full path. A name without its folder would be looked
// up in this process's folders, not where the service manager finds it, so
// it names no program of a service here.
bool IsProgramFile(const std::wstring& path) {
  if (!winsim::winpath::IsAbsolute(path)) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The program of a service's ImagePath: the quoted first token; unquoted, the
// shortest prefix ending at a blank (or the whole text) that names a file,
// as the service manager tries them. Empty when none exists.
std::wstring ServiceProgram(const std::wstring& imagePath) {
  const std::wstring text = ExpandEnvironmentText(imagePath);
  if (!text.empty() && text.front() == L'"') {
    const std::wstring program = winsim::cmdline::ProgramToken(text);
    // A quoted path is tried once, as a whole; it is not shortened at its blanks.
    return IsProgramFile(program) ? program : L"";
  }
  // For C:\Apps\Quorvel 2014\QuorvelHelper.exe -s this tests C:\Apps\Quorvel first, then
  // C:\Apps\Quorvel 2014\QuorvelHelper.exe, and returns the second if the first is no file.
  for (size_t blank = text.find(L' '); blank != std::wstring::npos; blank = text.find(L' ', blank + 1))
    if (IsProgramFile(text.substr(0, blank))) return text.substr(0, blank);
  return IsProgramFile(text) ? text : L"";
}

}  // namespace

ModuleList GetModules(EditionId edition) {
  ModuleList modules;
  for (const ModuleRow& row : Edition(edition).modules) modules[row.id] = {row.upgradeCode, row.name};
  return modules;
}

ServiceTable GetServices(EditionId edition) {
  ServiceTable services;
  // The map sorts by service name, so the row order is lost: for Q2015_6, "Velmora" is second in
  // the table but last here.
  for (const ServiceRow& row : Edition(edition).services) services[row.serviceName] = row.programFile;
  return services;
}

std::vector<std::wstring> GetRegistryProductNames(EditionId edition) {
  const auto& names = Edition(edition).serviceKeyNames;
  return {names.begin(), names.end()};
}

InstalledModuleMap GetInstalledModules(EditionId edition) {
  const EditionData& data = Edition(edition);
  InstalledModuleMap installed;
  for (const auto& [id, module] : GetModules(edition)) {
    const auto& [upgradeCode, name] = module;
    // A braced product code has 38 characters; the 39th is for the null.
    wchar_t product[39] = {};
    if (MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, 0, product) != ERROR_SUCCESS) continue;
    if (id == kManagerModule && data.managerVersion != 0) {
      unsigned version[4] = {};
      // For Q2018, whose managerVersion is 16, a manager of version 16.2 stays and one of version
      // 15.4 is skipped. When the version cannot be parsed, the comparison is not reached and the
      // module stays.
      if (ParseVersion(GetProductVersionString(product), version) && version[0] != data.managerVersion)
        continue;
    }
    installed[id] = {name, upgradeCode, product};
  }
  return installed;
}

std::vector<std::wstring> GetAddinDllList() {
  return {L"quorvelactivedoc.dll",      L"quorvel-preview.dll",          L"tessel-ie-helper.dll",
          L"tessel-ie-plugin.dll",      L"tessel-word-plugin.dll",       L"tessel-excel-plugin.dll",
          L"tessel-outlook-plugin.dll", L"tessel-powerpoint-plugin.dll", L"tessel-publisher-plugin.dll",
          L"tessel-shell-menu.dll",     L"quorvel-shell-menu.dll"};
}

void UnregisterServerExe(const std::wstring& serviceName, const std::wstring& programPath) {
  // Stopping comes before the test for an empty path, so the service is stopped even when there is
  // no program to run.
  StopService(serviceName.c_str());
  if (programPath.empty()) return;
  RunProgramAndWait(L"\"" + programPath + L"\" /unregserver", programPath);
}

void UnregisterServiceExe(const std::wstring& serviceName) {
  std::wstring imagePath;
  try {
    WinCommon::Registry::LoadStringW(HKEY_LOCAL_MACHINE, std::wstring(ServicesKeyPath) + L"\\" + serviceName,
                                     L"ImagePath", imagePath);
  } catch (const WinCommon::Exception&) {
    return;
  }
  const std::wstring program = ServiceProgram(imagePath);
  // Unlike in UnregisterServices, a service whose program is not found is not stopped either.
  if (!program.empty()) UnregisterServerExe(serviceName, program);
}

}  // namespace RemovalTool
