// Counts the threads the test program starts. The program loads this library before the C library, so its
// pthread_create comes before the C library's in the order every call is looked up in: calls reach it
// straight from the program and its libraries (the C++ runtime's std::thread included), or handed on by
// the definitions looked up before it (the address checker's, the simulated machine's crash handling), and
// it hands each on to the next definition in turn.
#include "ThreadStarts.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace threadcensus {
namespace {

std::atomic<std::uint64_t> started{0};

}  // namespace

std::uint64_t StartedThreads() {
  return started.load();
}

}  // namespace threadcensus

extern "C" int pthread_create(pthread_t* __restrict thread, const pthread_attr_t* __restrict attributes,
                              void* (*body)(void*), void* __restrict argument) noexcept {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (next == nullptr) return EAGAIN;
  threadcensus::started.fetch_add(1);
  return next(thread, attributes, body, argument);
}
