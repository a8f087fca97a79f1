// Scope guard of COM on the calling thread: initialises COM in the given
// concurrency model and undoes it at the end of the scope. Must be destroyed
// on the thread that built it.
#pragma once

#include <winsim/types.h>

class ComInitializer {
 public:
  // A thread already initialised in the other model is accepted as it is; any
  // other failure is thrown as _com_error.
  explicit ComInitializer(DWORD concurrencyModel);
  ~ComInitializer();
  ComInitializer(const ComInitializer&) = delete;
  ComInitializer& operator=(const ComInitializer&) = delete;

 private:
  bool uninitialize_ = false;
};
