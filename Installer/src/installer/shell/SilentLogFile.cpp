#include "shell/SilentLogFile.h"

#include <stdexcept>

#include <winsim/eventlog.h>
#include <winsim/text.h>

#include "commandline/CommandLine.h"
#include "fs/AtomicFileWriter.h"
#include "log/EventLogRecord.h"
#include "log/Log.h"

namespace TrelisInstaller {
namespace {

// The run's end where the administrator looks when its "/log" file is not there.
void RecordInEventLog(const std::wstring& text, InstallerExitCode code, const std::wstring& cause,
                      const std::wstring& why) {
  const bool failed = !IsSuccessExitCode(code) && code != InstallerExitCode::ModuleUpToDate;
  const std::wstring record = L"The silent installation ended with code " +
                              std::to_wstring(ExitCodeNumber(code)) + L" (" +
                              winsim::FromUtf8(InstallerExitCodeToString(code)) + L"): " + text + L"\n" +
                              (cause.empty() ? L"" : cause + L"\n") + why;
  Log::WriteEventLogRecord(record, Log::kInstallerEventSource,
                           failed ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE);
}

}  // namespace

void WriteSilentLogFile(const std::wstring& text, InstallerExitCode code, const std::wstring& cause) {
  const CommandLine& commandLine = CommandLine::Instance();
  if (!commandLine.HasParam(L"/log")) return;
  const std::wstring path = commandLine.GetParam(L"/log");
  if (path.empty()) {
    // "/log FILE", as other installers take it, leaves the file a separate argument.
    LOG_INST(Warning) << "\"/log\" names no file; the messages are written only to a file given as /log=FILE";
    RecordInEventLog(text, code, cause,
                     L"\"/log\" names no file; the messages are written only to a file given as /log=FILE.");
    return;
  }
  try {
    FSUtilBase::WriteFileAtomic(path, winsim::ToUtf8(text));
  } catch (const std::runtime_error& e) {
    const std::wstring why = winsim::FromUtf8(e.what());
    LOG_INST(Error) << why << L"; the run's end goes to the event log";
    RecordInEventLog(text, code, cause, why);
  }
}

}  // namespace TrelisInstaller
