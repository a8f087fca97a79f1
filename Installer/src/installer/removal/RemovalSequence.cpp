/*
 * Holds the steps of the removal that read an edition's identity texts, confirm that its modules
 * are gone and unregister its statistics library. The identity texts must be read before the
 * registry keys are removed, and EnsureModulesGone has to come before any deletion, because its
 * exception is what stops the sequence. The class clean-up works through both registry views,
 * whereas the identity texts come from a single one.
 */
#include "removal/RemovalSequence.h"

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/sysinfo.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "errors/Exception.h"
#include "registry/Registry.h"
#include "registry/RegistryWrapper.h"
#include "removal/EditionCleanup.h"
#include "removal/EditionFolders.h"
#include "removal/EditionTraits.h"
#include "removal/ProcessHelpers.h"
#include "security/AdministratorsOnly.h"

namespace RemovalTool {
namespace {

namespace Registry = WinCommon::Registry;

constexpr wchar_t kClasses[] = L"Software\\Classes\\CLSID";

// The longest identity text taken, in characters.
constexpr DWORD kMaxIdentityText = 1024;

// Whether the value is a string of at most kMaxIdentityText characters.
bool IsShortString(const std::wstring& keyPath, const wchar_t* name, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
    return false;
  DWORD type = 0, size = 0;
  // Without a data buffer the call returns only the type and the size in bytes.
  const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  RegCloseKey(key);
  // The limit leaves room for the final null: 1025 characters of two bytes, so 2050 bytes at most.
  return status == ERROR_SUCCESS && type == REG_SZ && size <= (kMaxIdentityText + 1) * sizeof(wchar_t);
}

std::wstring ReadEditionValue(const std::wstring& keyPath, const wchar_t* name) {
  BOOL wow64 = FALSE;
  // True for a 32-bit process on 64-bit Windows, which has to name the 64-bit view because its
  // default is the 32-bit one.
  const bool view64 = IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
  // Type and size are checked before loading, so an overlong value is refused without being read.
  if (!IsShortString(keyPath, name, view64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY)) return {};
  std::wstring value;
  if (!RegistryWrapper::LoadStringEx(HKEY_LOCAL_MACHINE, keyPath, name, value,
                                     view64 ? Registry::Key64 : Registry::Key32))
    return {};
  return value;
}

// The library that a class's InprocServer32 names, without quotes.
std::wstring ServerOf(const std::wstring& classKey, Registry::CapacityKey view) {
  std::wstring server;
  try {
    if (!Registry::ValueExistEx(HKEY_LOCAL_MACHINE, classKey + L"\\InprocServer32", L"", view)) return {};
    Registry::LoadStringEx(HKEY_LOCAL_MACHINE, classKey + L"\\InprocServer32", L"", server, view);
  } catch (const WinCommon::Exception&) {
    return {};
  }
  // At least two characters are required, so that a lone quote is not taken for both the opening
  // and the closing one.
  if (server.size() >= 2 && server.front() == L'"' && server.back() == L'"')
    server = server.substr(1, server.size() - 2);
  return server;
}

void DeleteClassesOf(const std::wstring& library) {
  for (const auto view : {Registry::Key32, Registry::Key64}) {
    // The try is inside the loop: an exception gives up the rest of this view, but the other one
    // is still searched.
    try {
      if (!Registry::KeyExistsEx(HKEY_LOCAL_MACHINE, kClasses, view)) continue;
      const auto classes = Registry::EnumerateSubkeysEx(HKEY_LOCAL_MACHINE, kClasses, view);
      for (const std::wstring& clsid : *classes) {
        const std::wstring key = std::wstring(kClasses) + L"\\" + clsid;
        // A class without a readable server gives an empty text here, while the library's path was
        // found non-empty by the caller.
        if (winsim::winpath::Equal(ServerOf(key, view), library))
          Registry::DeleteSectionEx(HKEY_LOCAL_MACHINE, key, view);
      }
    } catch (const WinCommon::Exception&) {
    }
  }
}

}  // namespace

std::wstring ReadInstallationId(const EditionData& edition) {
  return ReadEditionValue(SoftwareKeyPath(edition), L"InstallationID");
}

std::wstring ReadLinksParams(const EditionData& edition) {
  return ReadEditionValue(SoftwareKeyPath(edition) + L"\\Links", L"params");
}

void EnsureModulesGone(const EditionData& edition, bool walkStopped) {
  // The lookup goes by the edition's id and not through the map stored in Remover, which was
  // filled before the modules were uninstalled.
  if (walkStopped || !GetInstalledModules(edition.id).empty())
    throw ModulesLeftError("Modules of " + winsim::ToUtf8(edition.productName) + " are still installed");
}

void UnregisterStatisticsLibrary(const EditionData& edition, const KeptItems& keep) {
  if (keep.productItems) return;
  const std::wstring library = StatisticsDllPath(edition);
  // A library that is not on disk ends the step here, before the search for its classes.
  if (library.empty() || !PathFileExistsW(library.c_str())) return;
  const std::wstring regsvr32 = SystemProgramPath(L"regsvr32.exe");
  // regsvr32 loads the library and runs its code with this process's rights. The folder is checked
  // too, because whoever can write there could replace the file.
  if (!regsvr32.empty() && OnlyAdministratorsCanChange(library) &&
      OnlyAdministratorsCanChange(winsim::winpath::Parent(library)))
    RunProgramAndWait(L"\"" + regsvr32 + L"\" /u /s \"" + library + L"\"", regsvr32);
  // What the library did not unregister (another view's classes) goes too.
  DeleteClassesOf(library);
}

std::set<EditionId> EditionsOf(const std::set<pdfproducts::ProductID>& products) {
  std::set<EditionId> editions;
  // Products that belong to no earlier edition are dropped, and several products of one edition
  // give a single entry.
  for (const auto product : products)
    if (const auto edition = EditionOf(product)) editions.insert(*edition);
  return editions;
}

}  // namespace RemovalTool
