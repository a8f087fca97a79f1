#include "EditionMachine.h"

#include <winsim/registry.h>

#include "removal/MsiRegistration.h"

namespace RemovalTool::testing {
namespace {

void SetInstallProperty(const std::wstring& productCode, const wchar_t* name, const std::wstring& text) {
  ImportReg(
      L"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\"
      L"Products\\" +
          PackGuid(productCode) + L"\\InstallProperties]\r\n\"" + name + L"\"=" + RegString(text) +
          L"\r\n\r\n",
      KEY_WOW64_64KEY);
}

}  // namespace

void EditionMachine::SetRegisteredVersion(const std::wstring& productCode, const std::wstring& text) {
  SetInstallProperty(productCode, L"DisplayVersion", text);
}

void EditionMachine::SetInstallLocation(const std::wstring& productCode, const std::wstring& text) {
  SetInstallProperty(productCode, L"InstallLocation", text);
}

}  // namespace RemovalTool::testing
