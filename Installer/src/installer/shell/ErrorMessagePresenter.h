// A fatal message shown before any main window exists.
#pragma once

#include <string>

namespace TrelisInstaller {

class ErrorMessagePresenter {
 public:
  // Logs the text, then shows it (markup) in the common error popup without
  // a minimise button; returns once the popup is closed.
  static void Show(const std::wstring& text);
};

}  // namespace TrelisInstaller
