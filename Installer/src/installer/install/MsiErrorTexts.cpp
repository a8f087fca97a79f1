#include "install/MsiErrorTexts.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/format.hpp>

#include <winsim/text.h>

#include "errors/ErrorText.h"
#include "msi/MsiErrors.h"
#include "pages/ErrorMessages.h"

namespace TrelisInstaller {

std::wstring MsiCodeText(const std::wstring& format, int code, DWORD language) {
  std::wstring system;
  if (!WinCommon::GetSystemErrorMessageW(static_cast<DWORD>(code), system, language) || system.empty())
    system = std::to_wstring(code);
  return (boost::wformat(format) % code).str() + system;
}

std::wstring CustomErrorMessage(const MSIInstaller::MsiCustomError& e, const std::wstring& path) {
  std::wstring message = GetErrorMessage(static_cast<std::uint64_t>(e.GetCode()));
  if (message.empty()) return winsim::FromUtf8(e.what());
  if (e.GetCode() == 16203) {
    const std::wstring drive = path.size() >= 2 && path[1] == L':' ? path.substr(0, 2) : L"";
    boost::replace_all(message, L"%1%", drive);
  }
  return message;
}

}  // namespace TrelisInstaller
