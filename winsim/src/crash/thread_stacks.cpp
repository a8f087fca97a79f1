// Alternate signal stacks for every thread (see thread_stacks.h). Threads are
// started through pthread_create (std::thread included), which the
// definition here stands in for in the program: it hands the start to the
// next definition (the C library's, or a sanitizer's) and gives the new
// thread its stack before the thread's own routine runs.
#include "thread_stacks.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>

namespace {

constexpr std::size_t kAlternateStackSize = 64 * 1024;

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct Start {
  void* (*routine)(void*);
  void* argument;
};

// Owns the thread's alternate stack, when this thread made it.
struct AlternateStack {
  void* memory = nullptr;
  ~AlternateStack() {
    if (!memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(memory, kAlternateStackSize);
  }
};

thread_local AlternateStack t_stack;

void* StartWithAlternateStack(void* start);

}  // namespace

namespace winsim::crash {

// A runtime may have given the thread one already (a sanitizer does).
void GiveAlternateStack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
  void* memory =
      ::mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAlternateStackSize;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(memory, kAlternateStackSize);
    return;
  }
  t_stack.memory = memory;
}

}  // namespace winsim::crash

namespace {

void* StartWithAlternateStack(void* start) {
  const Start copy = *static_cast<Start*>(start);
  std::free(start);
  winsim::crash::GiveAlternateStack();
  return copy.routine(copy.argument);
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument) {
  static const auto next = reinterpret_cast<CreateFunction>(::dlsym(RTLD_NEXT, "pthread_create"));
  // Plain memory: the program may define its own allocation functions.
  auto* start = static_cast<Start*>(std::malloc(sizeof(Start)));
  if (!start) return next(thread, attributes, routine, argument);
  *start = Start{routine, argument};
  const int result = next(thread, attributes, &StartWithAlternateStack, start);
  if (result != 0) std::free(start);
  return result;
}
