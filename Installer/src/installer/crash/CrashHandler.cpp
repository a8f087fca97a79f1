#include "crash/CrashHandler.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "crash/FatalLine.h"

namespace TrelisInstaller {
namespace {

// The crash routine may interrupt anything, the sanitizer's allocator
// included. In a sanitizer build every call of a function that does not
// return is preceded by an unpoisoning of the thread's stack that can
// allocate, so the routine and the hooks that call it go without the
// address sanitizer's instrumentation.
#define CRASH_ROUTINE __attribute__((no_sanitize("address")))

FatalLine g_fatalLine;
// The thread that handles a crash; 0 until one fails.
std::atomic<pid_t> g_crashingThread{0};

const char* SignalName(int signal) {
  switch (signal) {
    case SIGABRT:
      return "SIGABRT";
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGSEGV:
      return "SIGSEGV";
    default:
      return "signal";
  }
}

// The crash routine: one Fatal line, then the end of the process with exit
// code 1. It may run in a signal handler, so it neither locks nor allocates.
[[noreturn]] CRASH_ROUTINE void HandleCrash(const char* failure, const std::uint32_t* code = nullptr) {
  const pid_t self = ::gettid();
  pid_t first = 0;
  if (!g_crashingThread.compare_exchange_strong(first, self)) {
    if (first == self) ::_exit(1);
    for (;;) ::pause();
  }
  g_fatalLine.Write(failure, code);
  ::_exit(1);
}

void SetSignalHandler(int signal, void (*handler)(int), struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, previous);
}

}  // namespace

CrashHandler::CrashHandler() {
  g_fatalLine.Prepare(__FILE__, __LINE__, "HandleCrash", InstallerTitle);
  SetProcessExceptionHandlers();
  previousTerminate_ = std::set_terminate(OnTerminate);
  SetSignalHandler(SIGFPE, OnCrashSignal, &previousSigFpe_);
  SetSignalHandler(SIGILL, OnCrashSignal, &previousSigIll_);
  SetSignalHandler(SIGSEGV, OnCrashSignal, &previousSigSegv_);
}

void CrashHandler::SetProcessExceptionHandlers() {
  previousFilter_ = SetUnhandledExceptionFilter(OnUnhandledException);
  previousPureCall_ = _set_purecall_handler(OnPureCall);
  previousNewHandler_ = _set_new_handler(OnOutOfMemory);
  previousInvalidParameter_ = _set_invalid_parameter_handler(OnInvalidParameter);
  previousAbortBehavior_ = _set_abort_behavior(_CALL_REPORTFAULT, _CALL_REPORTFAULT);
  SetSignalHandler(SIGABRT, OnCrashSignal, &previousSigAbrt_);
  SetSignalHandler(SIGINT, OnCrashSignal, &previousSigInt_);
  SetSignalHandler(SIGTERM, OnCrashSignal, &previousSigTerm_);
}

CrashHandler::~CrashHandler() {
  std::set_terminate(previousTerminate_);
  ::sigaction(SIGFPE, &previousSigFpe_, nullptr);
  ::sigaction(SIGILL, &previousSigIll_, nullptr);
  ::sigaction(SIGSEGV, &previousSigSegv_, nullptr);

  SetUnhandledExceptionFilter(previousFilter_);
  _set_purecall_handler(previousPureCall_);
  _set_new_handler(previousNewHandler_);
  _set_invalid_parameter_handler(previousInvalidParameter_);
  // Only the fault-reporting bit was changed; the saved flags put it back
  // whether it was set or not.
  _set_abort_behavior(previousAbortBehavior_, _CALL_REPORTFAULT);
  ::sigaction(SIGABRT, &previousSigAbrt_, nullptr);
  ::sigaction(SIGINT, &previousSigInt_, nullptr);
  ::sigaction(SIGTERM, &previousSigTerm_, nullptr);
}

CRASH_ROUTINE LONG CrashHandler::OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  if (pointers && pointers->ExceptionRecord) {
    const std::uint32_t code = pointers->ExceptionRecord->ExceptionCode;
    HandleCrash("unhandled exception", &code);
  }
  HandleCrash("unhandled exception");
}

CRASH_ROUTINE void CrashHandler::OnPureCall() {
  HandleCrash("pure virtual call");
}

CRASH_ROUTINE int CrashHandler::OnOutOfMemory(std::size_t) {
  HandleCrash("allocation failure");
}

CRASH_ROUTINE void CrashHandler::OnInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*,
                                                    unsigned int, std::uintptr_t) {
  HandleCrash("invalid parameter");
}

CRASH_ROUTINE void CrashHandler::OnTerminate() {
  HandleCrash("terminate");
}

CRASH_ROUTINE void CrashHandler::OnCrashSignal(int signal) {
  HandleCrash(SignalName(signal));
}

}  // namespace TrelisInstaller
