// How a removal that ended by an exception is reported: the log level and
// text, the analytics text and code, and whether the common error popup shows
// the error (outside the quiet removal).
#pragma once

#include <exception>
#include <string>

namespace TrelisInstaller {

struct UninstallFailure {
  bool error = true;            // logged as an Error, else as a Warning
  std::wstring logText;         // empty: nothing logged
  bool logDescription = false;  // the analytics text is logged after it
  std::wstring description;     // the analytics text
  int code = 0;                 // the analytics code (and the run's result)
  std::wstring popupText;       // empty: no popup
};

// The report of the exception in flight (call inside a catch).
UninstallFailure DescribeUninstallFailure(const std::exception_ptr& failure);

// "MSI Error %d: " or "MSI Warning %d: " with the code, followed by the
// code's English system text (the decimal code when there is none).
std::wstring MsiCodeDescription(const wchar_t* format, int code);

}  // namespace TrelisInstaller
