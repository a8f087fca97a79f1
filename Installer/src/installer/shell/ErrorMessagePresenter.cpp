#include "shell/ErrorMessagePresenter.h"

#include <winsim/user.h>

#include "log/Log.h"
#include "pages/PopupHost.h"
#include "pages/Popups.h"
#include "storage/IStorage.h"

namespace TrelisInstaller {
namespace {

constexpr wchar_t kErrorPage[] = L"ui/popup-common-error.htm";
constexpr wchar_t kProductName[] = L"Quorvel 20";

// Whether the page storage holds the error popup's page; a damaged
// executable may have lost every page with its resources.
bool ErrorPageFound() {
  const auto host = GetPopupHost();
  const auto storage = host ? host->GetViewContext().storage : nullptr;
  const auto page = storage ? storage->Load(kErrorPage) : nullptr;
  return page && page->GetSize() > 0;
}

// The message's text without its markup, for a window that shows plain text.
std::wstring WithoutTags(const std::wstring& markup) {
  std::wstring text;
  bool inTag = false;
  for (const wchar_t c : markup) {
    if (c == L'<') inTag = true;
    if (!inTag) text += c;
    if (c == L'>') inTag = false;
  }
  return text;
}

}  // namespace

void ErrorMessagePresenter::Show(const std::wstring& text) {
  LOG_INST(Debug) << L"ErrorMessagePresenter::Show " << text;
  if (ErrorPageFound()) {
    ShowCommonErrorPopup(text, false, true);
    return;
  }
  LOG_INST(Error) << L"The error page " << kErrorPage << L" is missing; the message goes to a message box";
  MessageBoxW(nullptr, WithoutTags(text).c_str(), kProductName, MB_OK | MB_ICONERROR);
}

}  // namespace TrelisInstaller
