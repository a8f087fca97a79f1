// Synchronisation objects shared by the processes of one machine: mutexes,
// events, the wait functions, and the waitable-object interface that the
// other areas (processes, threads, change notifications) implement.
//
// Named objects live in <root>/system/objects and exist while some process
// holds a handle to them; the kernel drops a killed process's hold, so a name
// disappears with its last holder in every case. Names are case-sensitive,
// as Windows object names are.
#pragma once

#include <winsim/handles.h>
#include <winsim/types.h>

struct SECURITY_ATTRIBUTES;

namespace winsim {

// A kernel object that the wait functions can wait for.
class WaitableObject : public KernelObject {
 public:
  enum class WaitResult { Acquired, Abandoned, NotSignaled, Failed };

  // Takes the object's signal if it is signalled now: owns a free mutex,
  // consumes an auto-reset event, sees an ended process. Never blocks.
  virtual WaitResult TryAcquire() = 0;
  // Waits at most `milliseconds` (INFINITE allowed) for the signal. The
  // default polls TryAcquire; objects with a kernel primitive override it.
  virtual WaitResult Wait(DWORD milliseconds);
  // Gives back a signal taken by TryAcquire (a wait for all objects that
  // could not take every one of them).
  virtual void Undo() {}
};

}  // namespace winsim

inline constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x1F0001;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

HANDLE CreateMutexW(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, LPCWSTR name);
HANDLE OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);

HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// WAIT_OBJECT_0, WAIT_ABANDONED (a mutex whose owner ended without releasing
// it; the caller now owns it), WAIT_TIMEOUT, or WAIT_FAILED with the last error.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// WAIT_OBJECT_0 + i / WAIT_ABANDONED + i for the first signalled object (or
// for the wait-all case, any of them), WAIT_TIMEOUT, WAIT_FAILED.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

void Sleep(DWORD milliseconds);
DWORD GetTickCount();
ULONGLONG GetTickCount64();
