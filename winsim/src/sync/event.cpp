// Events: a signalled flag in shared memory; waiters sleep on a futex of that
// flag, so a set event wakes waiters in every process without polling.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>

#include <winsim/errors.h>

#include "objects.h"
#include "wait_time.h"

namespace winsim::sync {
namespace {

struct EventState {
  std::uint32_t signalled;
  std::uint32_t manualReset;
};

EventState& StateOf(const SharedRegion& region) {
  return *static_cast<EventState*>(region.Data());
}

void FutexWait(std::uint32_t* word, std::uint32_t expected, const timespec* deadline) {
  ::syscall(SYS_futex, word, FUTEX_WAIT_BITSET, expected, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void FutexWakeAll(std::uint32_t* word) {
  ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace

void EventObject::Initialise(void* data, const void* arg) {
  const auto& options = *static_cast<const Options*>(arg);
  auto* state = new (data) EventState;
  state->signalled = options.initialState ? 1 : 0;
  state->manualReset = options.manualReset ? 1 : 0;
}

WaitableObject::WaitResult EventObject::TryAcquire() {
  EventState& state = StateOf(*region_);
  std::atomic_ref<std::uint32_t> signalled(state.signalled);
  if (state.manualReset) return signalled.load() ? WaitResult::Acquired : WaitResult::NotSignaled;
  std::uint32_t expected = 1;
  return signalled.compare_exchange_strong(expected, 0) ? WaitResult::Acquired : WaitResult::NotSignaled;
}

WaitableObject::WaitResult EventObject::Wait(DWORD milliseconds) {
  const timespec deadline = DeadlineAfter(milliseconds == INFINITE ? 0 : milliseconds);
  while (true) {
    if (TryAcquire() == WaitResult::Acquired) return WaitResult::Acquired;
    if (milliseconds != INFINITE && Passed(deadline)) return WaitResult::NotSignaled;
    FutexWait(&StateOf(*region_).signalled, 0, milliseconds == INFINITE ? nullptr : &deadline);
  }
}

void EventObject::Undo() {
  if (!StateOf(*region_).manualReset) Set();
}

void EventObject::Set() {
  EventState& state = StateOf(*region_);
  std::atomic_ref<std::uint32_t>(state.signalled).store(1);
  FutexWakeAll(&state.signalled);
}

void EventObject::Reset() {
  std::atomic_ref<std::uint32_t>(StateOf(*region_).signalled).store(0);
}

}  // namespace winsim::sync

using winsim::sync::EventObject;
using winsim::sync::ObjectType;
using winsim::sync::SharedRegion;

HANDLE CreateEventW(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  const EventObject::Options options{manualReset != FALSE, initialState != FALSE};
  std::shared_ptr<winsim::KernelObject> object;
  bool existed = false;
  if (name && *name) {
    object = winsim::sync::FindOrMakeNamed(
        ObjectType::Event, name,
        [&]() -> std::shared_ptr<winsim::KernelObject> {
          DWORD error = ERROR_SUCCESS;
          auto region = SharedRegion::Create(name, ObjectType::Event, &EventObject::Initialise, &options,
                                             existed, error);
          if (!region) {
            SetLastError(error);
            return nullptr;
          }
          return std::make_shared<EventObject>(std::move(region));
        },
        existed);
  } else {
    object = std::make_shared<EventObject>(SharedRegion::CreateUnnamed(&EventObject::Initialise, &options));
  }
  if (!object) return nullptr;
  HANDLE handle = winsim::handles::Insert(std::move(object));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  auto object = winsim::sync::FindOrMakeNamed(
      ObjectType::Event, name,
      [&]() -> std::shared_ptr<winsim::KernelObject> {
        DWORD error = ERROR_SUCCESS;
        auto region = SharedRegion::Open(name, ObjectType::Event, error);
        if (!region) {
          SetLastError(error);
          return nullptr;
        }
        return std::make_shared<EventObject>(std::move(region));
      },
      existed);
  if (!object) return nullptr;
  return winsim::handles::Insert(std::move(object));
}

BOOL SetEvent(HANDLE handle) {
  auto event = winsim::handles::Get<EventObject>(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  auto event = winsim::handles::Get<EventObject>(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->Reset();
  return TRUE;
}
