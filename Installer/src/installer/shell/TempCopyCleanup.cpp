#include "shell/TempCopyCleanup.h"

#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/sync.h>
#include <winsim/text.h>

#include <charconv>
#include <optional>
#include <string>

#include "commandline/CommandLine.h"
#include "errors/ErrorText.h"
#include "integration/TempCleanup.h"
#include "log/Log.h"

namespace TrelisInstaller {
namespace {

constexpr DWORD kParentWaitMs = 60000;

// A process id written as an unsigned 32-bit decimal number, nothing else.
std::optional<DWORD> ParseProcessId(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    narrow.push_back(static_cast<char>(c));
  }
  DWORD id = 0;
  const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), id);
  if (error != std::errc() || end != narrow.data() + narrow.size()) return std::nullopt;
  return id;
}

}  // namespace

void CleanupAfterParentProcess() {
  const std::wstring value = CommandLine::Instance().GetParam(L"/ParentProcessId");
  if (value.empty()) {
    DoCleanupTempDir();
    return;
  }
  const std::optional<DWORD> pid = ParseProcessId(value);
  if (!pid) {
    LOG_INST(Warning) << "Parent process id is not a number: \"" << Log::Excerpt(winsim::ToUtf8(value))
                      << "\", cancel cleanup action";
    return;
  }
  LOG_INST(Debug) << "Checking for parent process PID:" << *pid;
  // Waiting needs no more than SYNCHRONIZE, and no child inherits the handle.
  HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, *pid);
  if (!parent) {
    const DWORD error = GetLastError();
    // The process that started this run often ends before it is looked for:
    // no process of that id is left, so its copies are free to go.
    if (error == ERROR_INVALID_PARAMETER) {
      LOG_INST(Debug) << "The parent process PID:" << *pid << " has ended";
      DoCleanupTempDir();
      return;
    }
    LOG_INST(Warning) << "Failed to check for parent process PID:" << *pid << ", "
                      << WinCommon::ErrorCodeToText(error);
    return;
  }
  LOG_INST(Debug) << "Wait for parent process PID:" << *pid << " ...";
  const DWORD waited = WaitForSingleObject(parent, kParentWaitMs);
  CloseHandle(parent);
  if (waited == WAIT_OBJECT_0) {
    DoCleanupTempDir();
  } else {
    LOG_INST(Debug) << "Failed to wait for parent process finish, cancel cleanup action";
  }
}

}  // namespace TrelisInstaller
