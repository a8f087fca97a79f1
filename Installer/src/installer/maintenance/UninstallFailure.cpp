/*
 * Turns the exception that ended a removal into one UninstallFailure holding texts, flags and an
 * exit code. The exception is rethrown and sorted by type, and MSI errors are sorted again by
 * code. Codes of MSI errors get their system description in English, whatever the user's language.
 */
#include "maintenance/UninstallFailure.h"

#include <boost/format.hpp>
#include <boost/thread/exceptions.hpp>

#include <winsim/text.h>

#include "errors/ErrorText.h"
#include "msi/MsiErrors.h"
#include "version/InstallerExitCode.h"

namespace TrelisInstaller {
namespace {

constexpr int Code(InstallerExitCode code) {
  return static_cast<int>(code);
}

constexpr DWORD kEnglish = 1033;

}  // namespace

// Code 1602 with "MSI Warning %d: " gives "MSI Warning 1602: " and the system's text; when there
// is none, the number itself follows instead.
std::wstring MsiCodeDescription(const wchar_t* format, int code) {
  std::wstring system;
  if (!WinCommon::GetSystemErrorMessageW(static_cast<DWORD>(code), system, kEnglish) || system.empty())
    system = std::to_wstring(code);
  return (boost::wformat(format) % code).str() + system;
}

// `failure` must hold an exception, since rethrowing a null pointer is undefined.
UninstallFailure DescribeUninstallFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::thread_interrupted&) {
    return {true, L"", false, L"The uninstall process was interrupted.", Code(InstallerExitCode::Cancel),
            L""};
  } catch (const MSIInstaller::MsiError& e) {
    const std::wstring text = winsim::FromUtf8(e.GetText());
    // A cancel by the user, so the exit code is Cancel rather than FatalError.
    if (e.GetCode() == 1602)
      return {false,
              text,
              true,
              MsiCodeDescription(L"MSI Warning %d: ", e.GetCode()),
              Code(InstallerExitCode::Cancel),
              L""};
    // The driver counts a removal that waits for a restart as done; one that
    // still ended the removal left the modules after it, so the run failed.
    if (e.GetCode() == 3010 || e.GetCode() == 3011)
      return {false,
              text,
              true,
              MsiCodeDescription(L"MSI Warning %d: ", e.GetCode()),
              Code(InstallerExitCode::FatalError),
              L""};
    // The only result that also fills the last field, with the error's own text.
    return {true,
            text,
            true,
            MsiCodeDescription(L"MSI Error %d: ", e.GetCode()),
            Code(InstallerExitCode::FatalError),
            text};
  } catch (const std::exception& e) {
    const std::wstring text = winsim::FromUtf8(e.what());
    return {true, text, false, text, Code(InstallerExitCode::FatalError), L""};
  } catch (...) {
    return {true,
            L"The uninstall process failed.",
            false,
            L"The uninstall process failed.",
            Code(InstallerExitCode::FatalError),
            L""};
  }
}

}  // namespace TrelisInstaller
