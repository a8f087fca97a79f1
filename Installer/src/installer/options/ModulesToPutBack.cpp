/*
 * Turns a set of module bits into a list of names in one registry value, and back. Nothing is kept
 * in memory: each query and each change reads the value anew through ReadList, so the registry is
 * the only state the functions share. Recording joins the new modules to those already there,
 * forgetting subtracts, and both write the names in the order of kModules. Reading and writing
 * back are separate steps, so two callers must not change the record at the same time.
 */
#include "options/ModulesToPutBack.h"

#include <sstream>
#include <string>

#include <winsim/errors.h>
#include <winsim/registry.h>

#include "config/ModulesInfo.h"
#include "log/Log.h"
#include "registry/RegistryWrapper.h"
#include "version/InstallationRegistryKey.h"

namespace TrelisInstaller {
namespace {

constexpr wchar_t kValue[] = L"Modules to put back";
constexpr tavr::ModulesConfiguration kModules[] = {tavr::Main, tavr::Edit, tavr::OCR};
// Room for the names of every module, and more.
constexpr DWORD kMaxChars = 64;

// The recorded text; empty without a record, or when the value is no text of at most kMaxChars characters.
std::wstring ReadList() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey().c_str(), 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS)
    return {};
  DWORD type = REG_NONE;
  // The buffer is zeroed and one character longer than the size given to the query, so the text
  // ends in a zero even if the stored value has none.
  wchar_t buffer[kMaxChars + 1] = {};
  DWORD size = kMaxChars * sizeof(wchar_t);
  const LSTATUS status =
      RegQueryValueExW(key, kValue, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  // A longer value fails with ERROR_MORE_DATA and so counts as no record.
  if (status != ERROR_SUCCESS || type != REG_SZ) return {};
  // The size counts the stored terminator; going through c_str() cuts the text at the first zero.
  // "edit ocr" arrives as 18 bytes, 9 characters, and leaves 8.
  return std::wstring(buffer, size / sizeof(wchar_t)).c_str();
}

std::wstring ListOf(tavr::ModulesConfiguration modules) {
  std::wstring list;
  for (const tavr::ModulesConfiguration module : kModules) {
    if ((modules & module) == tavr::None) continue;
    if (!list.empty()) list += L' ';
    list += GetModulesInfo().at(module).name;
  }
  return list;
}

}  // namespace

bool RecordModulesToPutBack(tavr::ModulesConfiguration modules) {
  if (modules == tavr::None) return true;
  // Joining keeps what an earlier, unfinished run left behind: Edit on record and OCR passed in
  // leave both.
  const tavr::ModulesConfiguration recorded = RecordedModulesToPutBack() | modules;
  LOG_INST(Info) << L"Modules to put back: " << ListOf(recorded);
  const bool written =
      RegistryWrapper::SaveValuesTogether(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(),
                                          {RegistryWrapper::Value::String(kValue, ListOf(recorded))});
  if (!written) {
    LOG_INST(Error) << L"The modules to put back are not recorded";
  }
  return written;
}

tavr::ModulesConfiguration RecordedModulesToPutBack() {
  tavr::ModulesConfiguration modules = tavr::None;
  std::wistringstream names(ReadList());
  for (std::wstring name; names >> name;) modules |= GetModuleIdByName(name);
  return modules;
}

tavr::ModulesConfiguration MissingModulesToPutBack(tavr::ModulesConfiguration installed) {
  if ((installed & tavr::Main) == tavr::None) return tavr::None;
  // With Edit and OCR on record and Main and Edit installed, OCR is left.
  return static_cast<tavr::ModulesConfiguration>(RecordedModulesToPutBack() &
                                                 ~static_cast<std::uint32_t>(installed));
}

void ForgetModulesToPutBack(tavr::ModulesConfiguration modules) {
  const tavr::ModulesConfiguration recorded = RecordedModulesToPutBack();
  // Without this check, a call for modules that are not on record would still write to the
  // registry.
  if ((recorded & modules) == tavr::None) return;
  const auto left = static_cast<tavr::ModulesConfiguration>(recorded & ~static_cast<std::uint32_t>(modules));
  LOG_INST(Info) << L"No longer to put back: " << ListOf(recorded & modules);
  if (left != tavr::None) {
    RegistryWrapper::SaveValuesTogether(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(),
                                        {RegistryWrapper::Value::String(kValue, ListOf(left))});
  } else {
    RegistryWrapper::DeleteKey(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey().c_str(), kValue);
  }
}

}  // namespace TrelisInstaller
