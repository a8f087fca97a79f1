/*
 * Checks an address before the desktop shell gets it, so a rejected one is logged and never
 * launched. A refusal by the shell or a _com_error ends as a logged warning; exceptions of other
 * types still reach the caller.
 */
#include "pages/OpenWebPage.h"

#include <winsim/comdef.h>

#include "errors/ComError.h"
#include "log/Log.h"
#include "spawn/SpawnAsUser.h"

namespace TrelisInstaller {
namespace {

// Only A to Z of the text are folded, so the prefix must be given in lower case.
bool StartsWithNoCase(const std::wstring& text, std::wstring_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    wchar_t c = text[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool IsOpenableWebAddress(const std::wstring& address) {
  size_t hostStart = 0;
  if (StartsWithNoCase(address, L"http://")) {
    hostStart = 7;
  } else if (StartsWithNoCase(address, L"https://")) {
    hostStart = 8;
  } else {
    return false;
  }
  if (hostStart >= address.size() || address[hostStart] == L'/') return false;
  for (const wchar_t c : address)
    if (c <= L' ' || c == 0x7F || c == L'"') return false;
  return true;
}

void OpenWebPage(const std::wstring& address) {
  if (!IsOpenableWebAddress(address)) {
    LOG_INST(Warning) << L"Not a web address, not opened: \"" << Log::Excerpt(address) << L"\"";
    return;
  }
  try {
    if (!SpawnAsUser::Execute(address, L"")) {
      LOG_INST(Warning) << L"The desktop shell did not open " << Log::Excerpt(address);
    }
  } catch (const _com_error& e) {
    LOG_INST(Warning) << L"The desktop shell did not open " << Log::Excerpt(address) << L": "
                      << WinCommon::GetComErrorTextUtf8(e);
  }
}

}  // namespace TrelisInstaller
