// Kernel object handles of this process.
//
// Every area keeps its objects (files, processes, events, registry keys, ...)
// behind HANDLE values from one table, so that CloseHandle and the wait
// functions work on all of them.
#pragma once

#include <memory>

#include <winsim/types.h>

namespace winsim {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Called when the last handle to the object is closed.
  virtual void OnClose() {}
  // The host descriptor of an object that has one (a file or folder), else -1.
  virtual int HostDescriptor() const { return -1; }
  // The access the handle was opened with, as asked for (generic rights
  // included); 0 for an object that keeps none.
  virtual ACCESS_MASK OpenedAccess() const { return 0; }
};

namespace handles {

HANDLE Insert(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> Find(HANDLE handle);
// Closes the handle; false with ERROR_INVALID_HANDLE when it is not open.
bool Close(HANDLE handle);
HANDLE Duplicate(HANDLE handle);

template <class T>
std::shared_ptr<T> Get(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(Find(handle));
}

}  // namespace handles
}  // namespace winsim

BOOL CloseHandle(HANDLE handle);
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();
