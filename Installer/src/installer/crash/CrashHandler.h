// The process's crash handlers. Constructing the one CrashHandler (before the
// entry point, see CrashHandlerAtStart.cpp) puts its own handler in place of
// every failure hook of the system and of the runtime library, keeping the one
// that was in force before; destroying it puts those back.
//
// Whatever the failure (an unhandled fault, a pure virtual call, a failed
// allocation, an invalid parameter, std::terminate, abort, an interrupt the
// process raised itself or a fatal signal), the handler writes one Fatal log line naming the installer,
// the hook and the exception code, then runs the crash sequence (the dump,
// two event-log records, the report offer; see CrashSequence.h) and ends the
// process with exit code 1 on the failing thread. Nothing after it runs: no
// static destructors, no log shut-down. A fault of the hardware reaches the
// sequence with its exception code, address and registers whichever hook
// takes it: the signal hooks hand such a fault to the unhandled-exception
// filter. The other hooks give code 0 and the registers of the crash routine.
//
// An interrupt from outside the process is the console's Ctrl-C, which is no
// failure: the run ends cancelled (see ConsoleInterrupt.h).
//
// The first thread that fails handles its failure alone; a thread that fails
// meanwhile waits for the end of the process. The fault signals stay
// unblocked during the sequence, and a failure within it ends the process
// with exit code 1 at once.
//
// The signal handlers run on the thread's alternate signal stack (winsim gives
// every thread one once the unhandled-exception filter is in place), so that
// a stack overflow is handled too.
#pragma once

#include <signal.h>

#include <csignal>
#include <exception>

#include <winsim/crash.h>

namespace TrelisInstaller {

// The installer's display title.
inline constexpr wchar_t InstallerTitle[] = L"Quorvel 20 Installer";

class CrashHandler {
 public:
  CrashHandler();
  ~CrashHandler();
  CrashHandler(const CrashHandler&) = delete;
  CrashHandler& operator=(const CrashHandler&) = delete;

 private:
  void SetProcessExceptionHandlers();

  static LONG OnUnhandledException(EXCEPTION_POINTERS* pointers);
  static void OnPureCall();
  static int OnOutOfMemory(std::size_t size);
  static void OnInvalidParameter(const wchar_t* expression, const wchar_t* function, const wchar_t* file,
                                 unsigned int line, std::uintptr_t reserved);
  static void OnTerminate();
  static void OnCrashSignal(int signal, siginfo_t* info, void* context);

  // Kept in the order they are put in place.
  LPTOP_LEVEL_EXCEPTION_FILTER previousFilter_ = nullptr;
  _purecall_handler previousPureCall_ = nullptr;
  _PNH previousNewHandler_ = nullptr;
  _invalid_parameter_handler previousInvalidParameter_ = nullptr;
  unsigned int previousAbortBehavior_ = 0;
  struct sigaction previousSigAbrt_ {};
  struct sigaction previousSigInt_ {};
  struct sigaction previousSigTerm_ {};
  std::terminate_handler previousTerminate_ = nullptr;
  struct sigaction previousSigFpe_ {};
  struct sigaction previousSigIll_ {};
  struct sigaction previousSigSegv_ {};
};

}  // namespace TrelisInstaller
