// A process handle: waitable until the process ends, with the access rights
// it was opened with.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include <winsim/sync.h>

#include "table.h"

namespace winsim::process {

class ProcessObject : public WaitableObject {
 public:
  ProcessObject(const table::Entry& entry, DWORD access);
  ~ProcessObject() override;

  WaitResult TryAcquire() override;
  WaitResult Wait(DWORD milliseconds) override;

  DWORD Pid() const { return entry_.info.pid; }
  const table::Entry& Entry() const { return entry_; }
  bool Allows(DWORD anyOf) const { return (access_ & anyOf) != 0; }
  bool AllowsAll(DWORD rights) const { return (access_ & rights) == rights; }
  bool Ended();
  // STILL_ACTIVE while it runs.
  DWORD ExitCode();
  bool Terminate(DWORD exitCode);

 private:
  table::Entry entry_;
  DWORD access_;
  int pidfd_ = -1;
  std::mutex mutex_;
  std::optional<DWORD> exitCode_;
};

}  // namespace winsim::process
