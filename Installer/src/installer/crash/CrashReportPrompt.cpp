#include "crash/CrashReportPrompt.h"

#include <exception>
#include <string>

#include <boost/format.hpp>

#include <winsim/user.h>

#include "commandline/CommandLine.h"
#include "crash/BugReport.h"
#include "crash/CrashDump.h"
#include "crash/CrashHandler.h"
#include "crash/ReportPage.h"
#include "log/Log.h"

namespace TrelisInstaller {
bool IsUnwatchedRun() {
  const CommandLine& commandLine = CommandLine::Instance();
  return commandLine.HasParam(L"/quiet") || commandLine.GetParam(L"/uninstall") == L"quiet" ||
         commandLine.HasParam(L"/check-updates") || commandLine.HasParam(L"/app-update");
}

void ShowCrashReportUI() {
  if (CanShowHtmlReportPage() && ShowHtmlReportPage()) return;
  ShowSimpleReportPrompt();
}

void ShowSimpleReportPrompt() {
  const std::wstring text =
      (boost::wformat(L"%1% Installer has encountered a problem. We are sorry for the inconvenience.") %
       kProductName)
          .str() +
      L"\nWe have created an error report that you can send to us. We will treat this report as confidential "
      L"and anonymous.";
  if (MessageBoxW(nullptr, text.c_str(), InstallerTitle, MB_YESNO | MB_ICONERROR) == IDYES) {
    try {
      _SendReport(L"BugReportSimpleUI");
    } catch (const std::exception& e) {
      LOG_INST(Error) << "Failed to send crash report: " << e.what();
    } catch (...) {
      LOG_INST(Error) << "Failed to send crash report: unknown error";
    }
  }
  CleanupCrashDumpIfNeed();
}

}  // namespace TrelisInstaller
