// The wait functions, Sleep and the tick counters.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <winsim/errors.h>
#include <winsim/sync.h>

#include "wait_time.h"

namespace winsim {

// Objects without a kernel primitive to sleep on are polled, briefly at first
// and then every few milliseconds.
WaitableObject::WaitResult WaitableObject::Wait(DWORD milliseconds) {
  const timespec deadline = sync::DeadlineAfter(milliseconds == INFINITE ? 0 : milliseconds);
  std::chrono::microseconds pause(100);
  while (true) {
    const WaitResult result = TryAcquire();
    if (result != WaitResult::NotSignaled) return result;
    if (milliseconds != INFINITE && sync::Passed(deadline)) return WaitResult::NotSignaled;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
  }
}

}  // namespace winsim

namespace {

using winsim::WaitableObject;
using WaitResult = WaitableObject::WaitResult;

std::vector<std::shared_ptr<WaitableObject>> Resolve(DWORD count, const HANDLE* handles) {
  std::vector<std::shared_ptr<WaitableObject>> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto object = winsim::handles::Get<WaitableObject>(handles[i]);
    if (!object) return {};
    objects.push_back(std::move(object));
  }
  return objects;
}

// One round of a wait for all objects: takes every signal or none.
WaitResult TryAll(const std::vector<std::shared_ptr<WaitableObject>>& objects, bool& abandoned) {
  abandoned = false;
  for (size_t i = 0; i < objects.size(); ++i) {
    const WaitResult result = objects[i]->TryAcquire();
    if (result == WaitResult::Abandoned) abandoned = true;
    if (result == WaitResult::Acquired || result == WaitResult::Abandoned) continue;
    for (size_t j = 0; j < i; ++j) objects[j]->Undo();
    return result;
  }
  return WaitResult::Acquired;
}

}  // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  const auto objects = Resolve(count, handles);
  if (objects.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  if (count == 1) {
    switch (objects[0]->Wait(milliseconds)) {
      case WaitResult::Acquired:
        return WAIT_OBJECT_0;
      case WaitResult::Abandoned:
        return WAIT_ABANDONED;
      case WaitResult::NotSignaled:
        return WAIT_TIMEOUT;
      case WaitResult::Failed:
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
  }
  const timespec deadline = winsim::sync::DeadlineAfter(milliseconds == INFINITE ? 0 : milliseconds);
  std::chrono::microseconds pause(100);
  while (true) {
    if (waitAll) {
      bool abandoned = false;
      const WaitResult result = TryAll(objects, abandoned);
      if (result == WaitResult::Acquired) return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
      if (result == WaitResult::Failed) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
      }
    } else {
      for (DWORD i = 0; i < count; ++i) {
        switch (objects[i]->TryAcquire()) {
          case WaitResult::Acquired:
            return WAIT_OBJECT_0 + i;
          case WaitResult::Abandoned:
            return WAIT_ABANDONED + i;
          case WaitResult::Failed:
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
          case WaitResult::NotSignaled:
            break;
        }
      }
    }
    if (milliseconds != INFINITE && winsim::sync::Passed(deadline)) return WAIT_TIMEOUT;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
  }
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == INFINITE) {
    while (true) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

ULONGLONG GetTickCount64() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000 + static_cast<ULONGLONG>(now.tv_nsec) / 1000000;
}

DWORD GetTickCount() {
  return static_cast<DWORD>(GetTickCount64());
}
