#include "shell/ErrorMessagePresenter.h"

#include "log/Log.h"
#include "pages/Popups.h"

namespace TrelisInstaller {

void ErrorMessagePresenter::Show(const std::wstring& text) {
  LOG_INST(Debug) << L"ErrorMessagePresenter::Show " << text;
  ShowCommonErrorPopup(text, false, true);
}

}  // namespace TrelisInstaller
