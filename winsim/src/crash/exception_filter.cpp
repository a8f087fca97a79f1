// The unhandled-exception filter over the host's fault signals.
#include <signal.h>

#include <atomic>
#include <iterator>
#include <mutex>

#include <winsim/crash.h>
#include <winsim/process.h>

#include "context.h"
#include "thread_stacks.h"

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr std::size_t kSignalCount = std::size(kFaultSignals);

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
// Guards installing and giving back the signal actions; the handler only reads
// the saved actions, which are written before it is installed.
std::mutex g_mutex;
struct sigaction g_saved[kSignalCount];
bool g_installed = false;

std::size_t IndexOf(int signal) {
  for (std::size_t i = 0; i < kSignalCount; ++i)
    if (kFaultSignals[i] == signal) return i;
  return 0;
}

DWORD ExceptionCode(int signal, const siginfo_t* info) {
  switch (signal) {
    case SIGILL:
      return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
      return info && info->si_code == FPE_INTDIV ? EXCEPTION_INT_DIVIDE_BY_ZERO
                                                 : EXCEPTION_FLT_INVALID_OPERATION;
    default:
      return EXCEPTION_ACCESS_VIOLATION;
  }
}

void OnFault(int signal, siginfo_t* info, void* context) {
  // A handler set with signal() and later given back installs this function
  // without SA_SIGINFO: then only the signal number is real.
  struct sigaction current {};
  ::sigaction(signal, nullptr, &current);
  const bool detailed = (current.sa_flags & SA_SIGINFO) != 0;

  EXCEPTION_RECORD record{};
  record.ExceptionCode = ExceptionCode(signal, detailed ? info : nullptr);
  CONTEXT registers;
  EXCEPTION_POINTERS pointers{&record, nullptr};
  if (detailed && context) {
    winsim::crash::ContextFromSignal(context, registers);
    record.ExceptionAddress = reinterpret_cast<PVOID>(registers.Rip);
    pointers.ContextRecord = &registers;
  }

  const LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load();
  const LONG answer = filter ? filter(&pointers) : EXCEPTION_CONTINUE_SEARCH;
  if (answer == EXCEPTION_CONTINUE_EXECUTION) return;
  if (answer == EXCEPTION_EXECUTE_HANDLER) TerminateProcess(GetCurrentProcess(), record.ExceptionCode);
  // Unhandled: the earlier action takes the signal once this handler returns.
  ::sigaction(signal, &g_saved[IndexOf(signal)], nullptr);
  ::raise(signal);
}

void Install() {
  winsim::crash::GiveAlternateStack();
  struct sigaction action {};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kSignalCount; ++i) ::sigaction(kFaultSignals[i], &action, &g_saved[i]);
  g_installed = true;
}

// Gives back the earlier actions, except where a later handler now stands.
void Remove() {
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction current {};
    ::sigaction(kFaultSignals[i], nullptr, &current);
    if (current.sa_sigaction == OnFault) ::sigaction(kFaultSignals[i], &g_saved[i], nullptr);
  }
  g_installed = false;
}

}  // namespace

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  std::lock_guard lock(g_mutex);
  const LPTOP_LEVEL_EXCEPTION_FILTER previous = g_filter.exchange(filter);
  if (filter && !g_installed) Install();
  if (!filter && g_installed) Remove();
  return previous;
}
