#include "crash/CrashHandler.h"

#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>

#include <winsim/process.h>

#include "crash/ConsoleInterrupt.h"
#include "crash/CrashSequence.h"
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
// The thread that handles a crash; 0 until one fails. The thread that runs
// its sequence is part of the crash routine too.
std::atomic<pid_t> g_crashingThread{0};
std::atomic<pid_t> g_sequenceThread{0};

bool InCrashRoutine(pid_t thread) {
  const pid_t crashing = g_crashingThread.load();
  return crashing != 0 && (crashing == thread || g_sequenceThread.load() == thread);
}

// The handler in place, whose saved signal actions lead to the
// unhandled-exception filter.
std::atomic<const struct sigaction*> g_filterActions[3] = {};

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

// The failing thread's registers for the hooks that get none: an exception
// record of code 0 at the capture point. Only the thread that handles the
// crash fills them.
__attribute__((noinline)) EXCEPTION_POINTERS* CaptureExceptionPointers() {
  static EXCEPTION_RECORD record;
  static CONTEXT context;
  static EXCEPTION_POINTERS pointers;
  RtlCaptureContext(&context);
  context.ContextFlags = CONTEXT_CONTROL;
  record = EXCEPTION_RECORD{};
  record.ExceptionAddress = reinterpret_cast<PVOID>(context.Rip);
  pointers = EXCEPTION_POINTERS{&record, &context};
  return &pointers;
}

// A failure inside the sequence must reach its hook at once rather than wait
// for the handler of the first one to return.
void UnblockFaultSignals() {
  sigset_t faults;
  sigemptyset(&faults);
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaddset(&faults, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
}

// The sequence runs on a thread of its own, made with the handler: the
// failing thread may be on its small signal stack (a stack overflow), or
// interrupted while it held a lock of the allocator, while the sequence shows
// a box and starts programs. Handing the crash over and waiting for the end
// of the sequence takes only semaphores, which a signal handler may use.

class SequenceThread {
 public:
  void Start() {
    ::sem_init(&request_, 0, 0);
    ::sem_init(&done_, 0, 0);
    try {
      thread_ = std::thread([this] {
        g_sequenceThread = ::gettid();
        Serve();
      });
    } catch (const std::system_error&) {
      // Without the thread the failing thread runs the sequence itself.
    }
  }

  void Stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    ::sem_post(&request_);
    thread_.join();
  }

  void Run(EXCEPTION_POINTERS* pointers, DWORD failingThread) noexcept {
    if (!thread_.joinable()) return RunCrashSequence(pointers, failingThread);
    pointers_ = pointers;
    failingThread_ = failingThread;
    ::sem_post(&request_);
    while (::sem_wait(&done_) != 0) {
    }
  }

 private:
  void Serve() {
    while (::sem_wait(&request_) != 0) {
    }
    if (stopping_) return;
    RunCrashSequence(pointers_, failingThread_);
    ::sem_post(&done_);
  }

  sem_t request_{};
  sem_t done_{};
  std::atomic<bool> stopping_{false};
  EXCEPTION_POINTERS* pointers_ = nullptr;
  DWORD failingThread_ = 0;
  std::thread thread_;
};

// Made on first use, so that it exists before any static object of the
// program, the one that installs the handler included.
SequenceThread& Sequence() {
  static SequenceThread sequence;
  return sequence;
}

// Made on first use, as the sequence's thread.
ConsoleInterrupt& Interrupt() {
  static ConsoleInterrupt interrupt;
  return interrupt;
}

// Whether a signal is the console's Ctrl-C: an interrupt that this process
// did not raise itself (the terminal's, or one another process sent).
bool IsConsoleInterrupt(int signal, const siginfo_t* info) {
  if (signal != SIGINT || !info) return false;
  const bool raisedHere =
      (info->si_code == SI_TKILL || info->si_code == SI_USER) && info->si_pid == ::getpid();
  return !raisedHere;
}

// The crash routine: one Fatal line, the crash sequence, then the end of the
// process with exit code 1. The first failing thread runs it; later ones
// wait, and a failure of that thread inside it ends the process at once.
//
// A request of another process to end this one (a termination it sent, or an
// interrupt that no thread waits for) interrupts its thread anywhere, the
// allocator's locks included: the sequence, which allocates, could wait for
// ever, so such a request ends the process after the Fatal line.
[[noreturn]] CRASH_ROUTINE void HandleCrash(const char* failure, EXCEPTION_POINTERS* pointers,
                                            bool sentByAnotherProcess = false) {
  const pid_t self = ::gettid();
  pid_t first = 0;
  if (!g_crashingThread.compare_exchange_strong(first, self)) {
    if (InCrashRoutine(self)) ::_exit(1);
    for (;;) ::pause();
  }
  UnblockFaultSignals();
  if (pointers && pointers->ExceptionRecord) {
    const std::uint32_t code = pointers->ExceptionRecord->ExceptionCode;
    g_fatalLine.Write(failure, &code);
  } else {
    g_fatalLine.Write(failure, nullptr);
    if (sentByAnotherProcess) ::_exit(1);
    pointers = CaptureExceptionPointers();
  }
  Sequence().Run(pointers, static_cast<DWORD>(self));
  TerminateProcess(GetCurrentProcess(), 1);
  ::_exit(1);
}

void SetSignalHandler(int signal, void (*handler)(int, siginfo_t*, void*), struct sigaction* previous) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_ONSTACK | SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, previous);
}

int FaultIndex(int signal) {
  switch (signal) {
    case SIGFPE:
      return 0;
    case SIGILL:
      return 1;
    case SIGSEGV:
      return 2;
    default:
      return -1;
  }
}

}  // namespace

CrashHandler::CrashHandler() {
  g_fatalLine.Prepare(__FILE__, __LINE__, "HandleCrash", InstallerTitle);
  Sequence().Start();
  Interrupt().Start();
  SetProcessExceptionHandlers();
  previousTerminate_ = std::set_terminate(OnTerminate);
  SetSignalHandler(SIGFPE, OnCrashSignal, &previousSigFpe_);
  SetSignalHandler(SIGILL, OnCrashSignal, &previousSigIll_);
  SetSignalHandler(SIGSEGV, OnCrashSignal, &previousSigSegv_);
  g_filterActions[0] = &previousSigFpe_;
  g_filterActions[1] = &previousSigIll_;
  g_filterActions[2] = &previousSigSegv_;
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
  Sequence().Stop();
  Interrupt().Stop();
  for (auto& actions : g_filterActions) actions = nullptr;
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
  HandleCrash("unhandled exception", pointers);
}

CRASH_ROUTINE void CrashHandler::OnPureCall() {
  HandleCrash("pure virtual call", nullptr);
}

CRASH_ROUTINE int CrashHandler::OnOutOfMemory(std::size_t) {
  HandleCrash("allocation failure", nullptr);
}

CRASH_ROUTINE void CrashHandler::OnInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*,
                                                    unsigned int, std::uintptr_t) {
  HandleCrash("invalid parameter", nullptr);
}

CRASH_ROUTINE void CrashHandler::OnTerminate() {
  HandleCrash("terminate", nullptr);
}

// A fault of the hardware (a signal the kernel sent for an instruction) goes
// back to the action before this handler, the unhandled-exception filter's:
// the instruction runs again and faults into the filter, which carries the
// exception record and the registers.
CRASH_ROUTINE void CrashHandler::OnCrashSignal(int signal, siginfo_t* info, void*) {
  const int index = FaultIndex(signal);
  if (index >= 0 && info && info->si_code > 0 && !InCrashRoutine(::gettid())) {
    const struct sigaction* filter = g_filterActions[index].load();
    if (filter && (filter->sa_flags & SA_SIGINFO) != 0) {
      ::sigaction(signal, filter, nullptr);
      return;
    }
  }
  // A Ctrl-C while no crash is being handled cancels the run.
  if (IsConsoleInterrupt(signal, info) && g_crashingThread.load() == 0 && Interrupt().Post()) return;
  const bool sentByAnotherProcess = info && (info->si_code == SI_USER || info->si_code == SI_QUEUE);
  HandleCrash(SignalName(signal), nullptr, sentByAnotherProcess);
}

}  // namespace TrelisInstaller
