#include "crash/CrashSequence.h"

#include <winsim/eventlog.h>

#include "crash/CrashDump.h"
#include "crash/CrashHandler.h"
#include "crash/CrashReportPrompt.h"
#include "log/EventLogRecord.h"

namespace TrelisInstaller {

void RunCrashSequence(EXCEPTION_POINTERS* pointers, DWORD failingThread) noexcept {
  try {
    WriteCrashDump(pointers, failingThread);
    Log::WriteEventLogRecord(InstallerTitle, L"Application Error", EVENTLOG_ERROR_TYPE);
    Log::WriteEventLogRecord(InstallerTitle, L"Windows Error Reporting", EVENTLOG_INFORMATION_TYPE);
    if (IsUnwatchedRun())
      CleanupCrashDumpIfNeed();
    else
      ShowCrashReportUI();
  } catch (...) {
    // The process ends with exit code 1 all the same.
  }
}

}  // namespace TrelisInstaller
