// Hands C:\tree, whose file this process holds open, to the process-wide
// forced removal through the folders' handles before any log exists; then
// starts the log and ends normally, so that what is still queued is handed
// over at the end of the process.
#include <memory>

#include <winsim/files.h>
#include <winsim/handles.h>

#include "fs/FolderHandle.h"
#include "fs/ForcedRemoval.h"
#include "log/Log.h"

int main() {
  const HANDLE held = CreateFileW(L"C:\\tree\\open.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 2;
  using FSUtilBase::FolderHandle;
  auto& forced = FSUtilBase::ForcedRemoval::Instance();
  forced.AddFile(std::make_shared<const FolderHandle>(FolderHandle::Open(L"C:\\tree")), L"open.txt",
                 L"C:\\tree\\open.txt");
  forced.AddFolder(std::make_shared<const FolderHandle>(FolderHandle::Open(L"C:\\")), L"tree", L"C:\\tree");
  Log::GetLogger() = std::make_shared<Log::Logger>(L"C:\\logs", Log::Level::Info, 20u << 20, 50);
  LOG_UTIL(Info) << "log started";
  return 0;
}
