/*
 * Deletes services chosen either by the program they run or by the names in an edition's table.
 * The folder search reads every subkey of ServicesKeyPath, turns its ImagePath into a full program
 * path and compares that with the given folders. Text that cannot be resolved becomes an empty
 * string on the way, and an empty string leaves the service in place. The table search reads no
 * ImagePath and compares service names alone.
 */
#include "removal/FolderServices.h"

#include <winsim/cmdline.h>
#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/registry.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "errors/Exception.h"
#include "registry/Registry.h"
#include "removal/EditionTraits.h"
#include "removal/FolderCleanup.h"

namespace RemovalTool {
namespace {

// The longest ImagePath read, in characters; a longer one names no program
// of an edition.
constexpr DWORD kMaxImagePath = 2048;

// A service's ImagePath, REG_SZ or REG_EXPAND_SZ; empty when missing, of
// another type or too long.
std::wstring ReadImagePath(const std::wstring& service) {
  HKEY key = nullptr;
  const std::wstring path = std::wstring(ServicesKeyPath) + L"\\" + service;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  std::wstring buffer(kMaxImagePath + 1, L'\0');
  DWORD type = 0;
  // The size is in bytes and leaves out the buffer's last character, so a value stored without a
  // terminating null still ends inside the buffer. A longer value fails the query and gives an
  // empty result.
  DWORD size = kMaxImagePath * sizeof(wchar_t);
  const LSTATUS status =
      RegQueryValueExW(key, L"ImagePath", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  buffer.resize(size / sizeof(wchar_t));
  // The size may count a stored terminator; going through c_str() ends the text at the first null.
  return buffer.c_str();
}

}  // namespace

std::wstring ServiceImageProgram(const std::wstring& imagePath) {
  const std::wstring text = ExpandEnvironmentText(imagePath);
  std::wstring program;
  if (!text.empty() && text.front() == L'"') {
    program = winsim::cmdline::ProgramToken(text);
  } else {
    const size_t exe = winsim::ToLower(text).find(L".exe");
    // The 4 is the length of ".exe": C:\A b\s.exe -k gives C:\A b\s.exe, so an unquoted path may
    // hold spaces.
    program = exe == std::wstring::npos ? text : text.substr(0, exe + 4);
  }
  if (!winsim::winpath::IsAbsolute(program)) return {};
  // A "." or ".." step could lead out of the folder that the text begins with.
  const std::wstring normalized = winsim::winpath::Normalize(program) + L"\\";
  // The backslash added above lets a step at the very end match the same patterns as one in the
  // middle; the return cuts it off again.
  if (normalized.find(L"\\.\\") != std::wstring::npos || normalized.find(L"\\..\\") != std::wstring::npos)
    return {};
  return normalized.substr(0, normalized.size() - 1);
}

void DeleteServicesIn(const std::vector<std::wstring>& folders) {
  WinCommon::Registry::NameList services;
  try {
    services = WinCommon::Registry::EnumerateSubkeys(HKEY_LOCAL_MACHINE, ServicesKeyPath);
  } catch (const WinCommon::Exception&) {
    return;
  }
  if (!services) return;
  for (const std::wstring& service : *services) {
    const std::wstring program = ServiceImageProgram(ReadImagePath(service));
    if (program.empty()) continue;
    for (const std::wstring& folder : folders)
      if (!folder.empty() && winsim::winpath::IsWithin(program, folder)) {
        DeleteServiceByName(service.c_str());
        // One match is enough; a service under two listed folders is deleted once.
        break;
      }
  }
}

void DeleteOwnServices(const EditionData& edition, const std::set<EditionId>& staying) {
  for (const ServiceRow& own : edition.services) {
    bool shared = false;
    for (const EditionId id : staying)
      for (const ServiceRow& other : Edition(id).services)
        shared = shared || winsim::EqualsNoCase(own.serviceName, other.serviceName);
    if (!shared) DeleteServiceByName(own.serviceName);
  }
}

}  // namespace RemovalTool
