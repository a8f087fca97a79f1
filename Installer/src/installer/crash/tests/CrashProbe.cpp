// A program that installs the crash handlers before main as the installer
// does, opens a log in C:\logs (at the level of its second argument, Debug
// when absent), starts two threads that wait, and then fails as its first
// argument asks, logging "failing thread <id>" first; or sends a bug report
// ("send-report DESCRIPTION LEVEL", without a log for the level "no-log").
#include <malloc.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include <winsim/process.h>
#include <winsim/sync.h>
#include <winsim/testing/pure_call.h>
#include <winsim/text.h>
#include <winsim/user.h>

#include "crash/BugReport.h"
#include "log/Log.h"

namespace {

// The bytes the program's allocations through operator new hold, and the
// most they held since the count was last reset: what a step kept in memory
// at once, which a sanitizer's quarantine of freed blocks does not blur.
std::atomic<std::size_t> g_held{0};
std::atomic<std::size_t> g_mostHeld{0};

void Held(void* memory) {
  const std::size_t held = g_held += malloc_usable_size(memory);
  for (std::size_t most = g_mostHeld; held > most && !g_mostHeld.compare_exchange_weak(most, held);) {
  }
}

void Released(void* memory) {
  if (memory) g_held -= malloc_usable_size(memory);
  std::free(memory);
}

}  // namespace

// The allocation functions are the standard library's algorithm over malloc,
// also in a sanitizer build, whose own operator new reports a failure and
// ends the process without asking the new handler.
void* operator new(std::size_t size) {
  for (;;) {
    if (void* memory = std::malloc(size ? size : 1)) {
      Held(memory);
      return memory;
    }
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete(void* memory) noexcept {
  Released(memory);
}
void operator delete[](void* memory) noexcept {
  Released(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  Released(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  Released(memory);
}

// A malloc that cannot be served answers null in a sanitizer build too.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}

namespace {

// Not null, so that the sanitizers let the fault happen.
__attribute__((noinline)) void Fault() {
  volatile int* page = reinterpret_cast<volatile int*>(16);
  *page = 1;
}

// Recurses until the stack runs out; the depth comes from outside so that
// the compiler can neither bound nor flatten the recursion.
int Recurse(unsigned long depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == 0) return frame[0];
  return Recurse(depth - 1) + frame[depth % sizeof frame];
}

// Sets the named event given on the command line, then logs until a signal ends the process.
[[noreturn]] void LogUntilSignalled(const std::string& event) {
  LOG_INST(Info) << "logging";
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, std::wstring(event.begin(), event.end()).c_str());
  SetEvent(ready);
  for (unsigned long line = 0;; ++line) LOG_INST(Info) << "line " << line;
}

// Two threads that wait until the program ends.
class WaitingThreads {
 public:
  WaitingThreads() {
    for (auto& thread : threads_) {
      thread = std::thread([this] {
        ready_.fetch_add(1);
        ready_.notify_all();
        for (;;) ::pause();
      });
      thread.detach();
    }
    for (int now = ready_.load(); now != 2; now = ready_.load()) ready_.wait(now);
  }

 private:
  std::atomic<int> ready_{0};
  std::thread threads_[2];
};

// Two threads fault at the same moment.
void FaultOnTwoThreads() {
  std::atomic<int> waiting{2};
  auto fail = [&waiting] {
    LOG_INST(Info) << "failing thread " << ::gettid();
    waiting.fetch_sub(1);
    while (waiting.load() != 0) {
    }
    Fault();
  };
  std::thread first(fail);
  std::thread second(fail);
  first.join();
  second.join();
}

// Once the crash prompt is open, its window procedure is replaced by one
// that faults on a message posted to it: the prompt's own message loop runs
// into the fault. The prompt waits for the automation meanwhile.
LRESULT FaultOnUserMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) Fault();
  return DefWindowProcW(window, message, wParam, lParam);
}

void FaultInThePromptOnceOpen() {
  std::thread([] {
    HWND box = nullptr;
    while (!(box = FindWindowW(L"#32770", L"Quorvel 20 Installer"))) std::this_thread::yield();
    SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FaultOnUserMessage));
    PostMessageW(box, WM_USER, 0, 0);
  }).detach();
}

Log::Level::Enum LevelOf(const char* name) {
  const std::string level = name;
  if (level == "Info") return Log::Level::Info;
  if (level == "Trace") return Log::Level::Trace;
  return Log::Level::Debug;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string failure = argc > 1 ? argv[1] : "";
  if (failure == "send-report" && argc > 3) {
    if (std::string(argv[3]) != "no-log")
      Log::GetLogger() = std::make_shared<Log::Logger>(L"C:\\logs", LevelOf(argv[3]), 20u << 20, 50);
    const std::size_t before = g_mostHeld = g_held.load();
    TrelisInstaller::_SendReport(winsim::FromUtf8(argv[2]));
    LOG_INST(Info) << "the report held at most " << g_mostHeld - before << " bytes more";
    Log::GetLogger().reset();
    return 0;
  }
  Log::GetLogger() = std::make_shared<Log::Logger>(
      L"C:\\logs", argc > 2 ? LevelOf(argv[2]) : Log::Level::Debug, 20u << 20, 50);
  WaitingThreads waiting;
  if (failure != "two-threads" && failure != "thread-stack-overflow") {
    LOG_INST(Info) << "failing thread " << ::gettid();
  }
  if (failure == "access-violation") {
    Fault();
  } else if (failure == "pure-call") {
    winsim::testing::PureCall call;
  } else if (failure == "allocation") {
    // More than any allocator can give; the size is not known at compile time.
    volatile std::size_t size = ~std::size_t{0} / 2 + argc;
    LOG_INST(Info) << "allocated at " << static_cast<const void*>(new char[size]);
  } else if (failure == "uncaught") {
    throw std::runtime_error("uncaught");
  } else if (failure == "abort") {
    std::abort();
  } else if (failure == "interrupt") {
    std::raise(SIGINT);
  } else if (failure == "illegal") {
    std::raise(SIGILL);
  } else if (failure == "illegal-instruction") {
    __builtin_trap();
  } else if (failure == "fault-in-prompt") {
    FaultInThePromptOnceOpen();
    std::abort();
  } else if (failure == "stack-overflow") {
    LOG_INST(Info) << "depth " << Recurse(std::strtoul("1000000000", nullptr, 10));
  } else if (failure == "thread-stack-overflow") {
    std::thread([] {
      LOG_INST(Info) << "failing thread " << ::gettid();
      LOG_INST(Info) << "depth " << Recurse(std::strtoul("1000000000", nullptr, 10));
    }).join();
  } else if (failure == "two-threads") {
    FaultOnTwoThreads();
  } else if (failure == "log-until-signalled" && argc > 2) {
    LogUntilSignalled(argv[2]);
  }
  LOG_INST(Info) << "no failure";
  Log::GetLogger().reset();
  return 0;
}
