#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include <winsim/crash.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/pure_call.h>

namespace {

using CrashTest = winsim::testing::MachineTest;

// A store to an address the process cannot write (not null, so that the
// sanitizers let the fault happen).
void Fault() {
  volatile int* page = reinterpret_cast<volatile int*>(16);
  *page = 1;
}

LONG ReportAndHandle(EXCEPTION_POINTERS* pointers) {
  std::fprintf(stderr, "code %08X address %s\n", pointers->ExceptionRecord->ExceptionCode,
               pointers->ExceptionRecord->ExceptionAddress ? "known" : "unknown");
  return EXCEPTION_EXECUTE_HANDLER;
}

LONG Continue(EXCEPTION_POINTERS*) {
  std::fprintf(stderr, "filtered\n");
  return EXCEPTION_CONTINUE_EXECUTION;
}

LONG Search(EXCEPTION_POINTERS*) {
  std::fprintf(stderr, "filtered\n");
  return EXCEPTION_CONTINUE_SEARCH;
}

TEST_F(CrashTest, AFaultReachesTheFilterAndEndsTheProcessWithItsCode) {
  // The exit status holds the low byte of the exception code.
  EXPECT_EXIT(
      {
        SetUnhandledExceptionFilter(ReportAndHandle);
        Fault();
      },
      testing::ExitedWithCode(0x05), "code C0000005 address known");
}

TEST_F(CrashTest, SignalsAsExceptionCodes) {
  const struct {
    int signal;
    const char* code;
  } cases[] = {{SIGBUS, "C0000005"}, {SIGILL, "C000001D"}, {SIGFPE, "C0000090"}};
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          SetUnhandledExceptionFilter(ReportAndHandle);
          raise(c.signal);
        },
        testing::ExitedWithCode(std::strtoul(c.code, nullptr, 16) & 0xFF), std::string("code ") + c.code)
        << c.signal;
  }
}

TEST_F(CrashTest, ContinueExecutionReturnsToTheFaultingPoint) {
  EXPECT_EXIT(
      {
        SetUnhandledExceptionFilter(Continue);
        raise(SIGFPE);
        std::fprintf(stderr, "went on\n");
        std::_Exit(7);
      },
      testing::ExitedWithCode(7), "filtered\nwent on");
}

TEST_F(CrashTest, AnUnhandledFaultGoesToTheEarlierAction) {
  EXPECT_EXIT(
      {
        signal(SIGSEGV, [](int) {
          std::fprintf(stderr, "earlier action\n");
          std::_Exit(9);
        });
        SetUnhandledExceptionFilter(Search);
        Fault();
      },
      testing::ExitedWithCode(9), "filtered\nearlier action");
}

TEST_F(CrashTest, ALaterSignalHandlerTakesTheFaultUntilItIsGivenBack) {
  EXPECT_EXIT(
      {
        SetUnhandledExceptionFilter(ReportAndHandle);
        const auto previous = signal(SIGSEGV, [](int) { std::fprintf(stderr, "later handler\n"); });
        raise(SIGSEGV);
        signal(SIGSEGV, previous);
        Fault();
      },
      testing::ExitedWithCode(0x05), "later handler\ncode C0000005 address unknown");
}

TEST_F(CrashTest, RemovingTheFilterGivesTheSignalsBack) {
  struct sigaction before {};
  sigaction(SIGSEGV, nullptr, &before);
  EXPECT_EQ(SetUnhandledExceptionFilter(ReportAndHandle), nullptr);
  EXPECT_EQ(SetUnhandledExceptionFilter(Continue), ReportAndHandle);
  struct sigaction during {};
  sigaction(SIGSEGV, nullptr, &during);
  EXPECT_NE(during.sa_sigaction, before.sa_sigaction);
  EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), Continue);
  struct sigaction after {};
  sigaction(SIGSEGV, nullptr, &after);
  EXPECT_EQ(after.sa_sigaction, before.sa_sigaction);
}

TEST_F(CrashTest, APureVirtualCallReachesThePurecallHandler) {
  EXPECT_EXIT(
      {
        _set_purecall_handler([] {
          std::fprintf(stderr, "purecall handler\n");
          std::_Exit(4);
        });
        winsim::testing::PureCall call;
      },
      testing::ExitedWithCode(4), "purecall handler");
  EXPECT_DEATH({ winsim::testing::PureCall call; }, "pure virtual method called");
}

int g_newCalls = 0;
int g_newAnswer = 0;

TEST_F(CrashTest, TheNewHandlerStandsOnTheStandardOne) {
  const _PNH handler = [](std::size_t size) {
    ++g_newCalls;
    return size == 0 ? g_newAnswer : -1;
  };
  EXPECT_EQ(_set_new_handler(handler), nullptr);
  ASSERT_NE(std::get_new_handler(), nullptr);
  EXPECT_THROW(std::get_new_handler()(), std::bad_alloc) << "a handler answering 0 fails the allocation";
  g_newAnswer = 1;
  EXPECT_NO_THROW(std::get_new_handler()()) << "any other answer retries it";
  EXPECT_EQ(g_newCalls, 2);
  EXPECT_EQ(_set_new_handler(nullptr), handler);
  EXPECT_EQ(std::get_new_handler(), nullptr);
}

TEST_F(CrashTest, InvalidParameterHandlerAndAbortBehaviourAreKept) {
  const _invalid_parameter_handler handler = [](const wchar_t*, const wchar_t*, const wchar_t*, unsigned int,
                                                std::uintptr_t) {};
  EXPECT_EQ(_set_invalid_parameter_handler(handler), nullptr);
  EXPECT_EQ(_set_invalid_parameter_handler(nullptr), handler);

  EXPECT_EQ(_set_abort_behavior(0, _CALL_REPORTFAULT), _WRITE_ABORT_MSG | _CALL_REPORTFAULT);
  EXPECT_EQ(_set_abort_behavior(_CALL_REPORTFAULT, _CALL_REPORTFAULT), _WRITE_ABORT_MSG);
  EXPECT_EQ(_set_abort_behavior(0, _WRITE_ABORT_MSG), _WRITE_ABORT_MSG | _CALL_REPORTFAULT);
  EXPECT_EQ(_set_abort_behavior(0, 0), _CALL_REPORTFAULT) << "a zero mask changes nothing";
}

}  // namespace
