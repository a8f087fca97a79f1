// Mutex and event objects over shared memory, and the per-process table of
// named objects (a second handle to a name this process holds reaches the
// same object).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <winsim/sync.h>

#include "shared_region.h"

namespace winsim::sync {

class MutexObject : public WaitableObject {
 public:
  explicit MutexObject(std::shared_ptr<SharedRegion> region) : region_(std::move(region)) {}
  ~MutexObject() override;
  WaitResult TryAcquire() override;
  WaitResult Wait(DWORD milliseconds) override;
  void Undo() override { Release(); }
  bool Release();

  static void Initialise(void* data, const void* arg);

 private:
  std::shared_ptr<SharedRegion> region_;
};

class EventObject : public WaitableObject {
 public:
  explicit EventObject(std::shared_ptr<SharedRegion> region) : region_(std::move(region)) {}
  WaitResult TryAcquire() override;
  WaitResult Wait(DWORD milliseconds) override;
  void Undo() override;
  void Set();
  void Reset();

  struct Options {
    bool manualReset;
    bool initialState;
  };
  static void Initialise(void* data, const void* arg);

 private:
  std::shared_ptr<SharedRegion> region_;
};

// Finds the object of a name that this process holds, or makes one with `make`
// (which answers null with the last error set on failure). `existed` tells
// whether the name already existed on the machine.
std::shared_ptr<KernelObject> FindOrMakeNamed(ObjectType type, const std::wstring& name,
                                              const std::function<std::shared_ptr<KernelObject>()>& make,
                                              bool& existed);

}  // namespace winsim::sync
