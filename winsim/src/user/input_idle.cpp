// Input idle: a process is idle once one of its threads first waits for
// messages. The mark is a manual-reset named event of the machine per
// process id, which the process keeps open for its life.
#include <mutex>
#include <string>

#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/process.h>
#include <winsim/sync.h>

#include <winsim/input_idle.h>

#include "user_internal.h"

namespace winsim::user {
namespace {

std::wstring InputIdleEventName(DWORD processId) {
  return L"winsim-input-idle-" + std::to_wstring(processId);
}

}  // namespace

void AnnounceInputIdle() {
  static std::once_flag once;
  std::call_once(once, [] {
    const HANDLE event =
        CreateEventW(nullptr, TRUE, FALSE, InputIdleEventName(GetCurrentProcessId()).c_str());
    if (event) SetEvent(event);
  });
}

}  // namespace winsim::user

DWORD WaitForInputIdle(HANDLE process, DWORD milliseconds) {
  const DWORD processId = GetProcessId(process);
  if (!processId) return WAIT_FAILED;
  const HANDLE event =
      CreateEventW(nullptr, TRUE, FALSE, winsim::user::InputIdleEventName(processId).c_str());
  if (!event) return WAIT_FAILED;
  const HANDLE waits[] = {event, process};
  const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, milliseconds);
  CloseHandle(event);
  if (woke == WAIT_OBJECT_0) return 0;
  return woke == WAIT_TIMEOUT ? WAIT_TIMEOUT : WAIT_FAILED;
}
