// Removes C:\tree, whose file this process holds open, through the
// process-wide forced removal before any log exists; then starts the log and
// ends normally, so that what is still queued is handed over at the end of
// the process.
#include <winsim/files.h>
#include <winsim/handles.h>

#include "fs/FSUtilBase.h"
#include "log/Log.h"

int main() {
  const HANDLE held = CreateFileW(L"C:\\tree\\open.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 2;
  FSUtilBase::DeleteFolderEx(L"C:\\tree");
  Log::GetLogger() = std::make_shared<Log::Logger>(L"C:\\logs", Log::Level::Info, 20u << 20, 50);
  LOG_UTIL(Info) << "log started";
  return 0;
}
