// A fatal message shown before any main window exists.
#pragma once

#include <string>

namespace TrelisInstaller {

class ErrorMessagePresenter {
 public:
  // Logs the text, then shows it (markup) in the common error popup without
  // a minimise button; returns once the popup is closed. When the popup's
  // page cannot be found (the executable's resources are damaged), the text
  // without its markup goes to a system message box instead, so that the
  // user still learns why the run ends.
  static void Show(const std::wstring& text);
};

}  // namespace TrelisInstaller
