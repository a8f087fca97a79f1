// Mutexes: a robust, recursive, process-shared pthread mutex per object, so
// that a mutex whose owning thread ends (also by a killed process) is handed
// to the next waiter as abandoned.
#include <pthread.h>
#include <time.h>

#include <cerrno>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include <winsim/errors.h>

#include "objects.h"
#include "wait_time.h"

namespace winsim::sync {
namespace {

struct MutexState {
  pthread_mutex_t mutex;
};

pthread_mutex_t* NativeOf(const SharedRegion& region) {
  return &static_cast<MutexState*>(region.Data())->mutex;
}

WaitableObject::WaitResult ResultOf(int rc, pthread_mutex_t* mutex) {
  switch (rc) {
    case 0:
      return WaitableObject::WaitResult::Acquired;
    case EOWNERDEAD:
      pthread_mutex_consistent(mutex);
      return WaitableObject::WaitResult::Abandoned;
    case EBUSY:
    case ETIMEDOUT:
      return WaitableObject::WaitResult::NotSignaled;
    default:
      return WaitableObject::WaitResult::Failed;
  }
}

// Takes the mutex by the deadline on the monotonic clock. The thread checker's runtime does not intercept
// pthread_mutex_clocklock, so it is told of the lock as it is of those it intercepts: it would otherwise
// see no acquisition, and report each release of a mutex taken so, at a symbolization of the report's
// stacks in every process that did. A mutex handed over abandoned is not told: the checker may still count
// its dead owner as holding it, and its release stays the misuse that cmake/tsan.supp names.
int LockByDeadline(pthread_mutex_t* mutex, const timespec& deadline) {
#if defined(__SANITIZE_THREAD__)
  __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
  const int rc = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
  __tsan_mutex_post_lock(
      mutex, rc == 0 ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed, 0);
  return rc;
#else
  return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
#endif
}

}  // namespace

void MutexObject::Initialise(void* data, const void*) {
  auto* state = new (data) MutexState;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&state->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

MutexObject::~MutexObject() {
  // A thread of this process may still own the mutex; unmapping it would keep
  // the kernel from marking it abandoned when that thread ends. A recursion
  // count above one after the probe means this thread owned it already.
  pthread_mutex_t* mutex = NativeOf(*region_);
  const int rc = pthread_mutex_trylock(mutex);
  if (rc == 0 || rc == EOWNERDEAD) {
    if (rc == EOWNERDEAD) pthread_mutex_consistent(mutex);
    const bool ownedBefore = mutex->__data.__count > 1;
    pthread_mutex_unlock(mutex);
    if (!ownedBefore) return;
  }
  region_->KeepMapped();
}

WaitableObject::WaitResult MutexObject::TryAcquire() {
  pthread_mutex_t* mutex = NativeOf(*region_);
  return ResultOf(pthread_mutex_trylock(mutex), mutex);
}

WaitableObject::WaitResult MutexObject::Wait(DWORD milliseconds) {
  pthread_mutex_t* mutex = NativeOf(*region_);
  if (milliseconds == INFINITE) return ResultOf(pthread_mutex_lock(mutex), mutex);
  const timespec deadline = DeadlineAfter(milliseconds);
  return ResultOf(LockByDeadline(mutex, deadline), mutex);
}

bool MutexObject::Release() {
  return pthread_mutex_unlock(NativeOf(*region_)) == 0;
}

}  // namespace winsim::sync

using winsim::sync::MutexObject;
using winsim::sync::ObjectType;
using winsim::sync::SharedRegion;

HANDLE CreateMutexW(SECURITY_ATTRIBUTES*, BOOL initialOwner, LPCWSTR name) {
  std::shared_ptr<winsim::KernelObject> object;
  bool existed = false;
  if (name && *name) {
    object = winsim::sync::FindOrMakeNamed(
        ObjectType::Mutex, name,
        [&]() -> std::shared_ptr<winsim::KernelObject> {
          DWORD error = ERROR_SUCCESS;
          auto region = SharedRegion::Create(name, ObjectType::Mutex, &MutexObject::Initialise, nullptr,
                                             existed, error);
          if (!region) {
            SetLastError(error);
            return nullptr;
          }
          return std::make_shared<MutexObject>(std::move(region));
        },
        existed);
  } else {
    object = std::make_shared<MutexObject>(SharedRegion::CreateUnnamed(&MutexObject::Initialise, nullptr));
  }
  if (!object) return nullptr;
  // An existing mutex is opened without taking ownership, as on Windows.
  if (initialOwner && !existed) static_cast<MutexObject&>(*object).TryAcquire();
  HANDLE handle = winsim::handles::Insert(std::move(object));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  auto object = winsim::sync::FindOrMakeNamed(
      ObjectType::Mutex, name,
      [&]() -> std::shared_ptr<winsim::KernelObject> {
        DWORD error = ERROR_SUCCESS;
        auto region = SharedRegion::Open(name, ObjectType::Mutex, error);
        if (!region) {
          SetLastError(error);
          return nullptr;
        }
        return std::make_shared<MutexObject>(std::move(region));
      },
      existed);
  if (!object) return nullptr;
  return winsim::handles::Insert(std::move(object));
}

BOOL ReleaseMutex(HANDLE handle) {
  auto mutex = winsim::handles::Get<MutexObject>(handle);
  if (!mutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!mutex->Release()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}
