// How many threads this process has started so far, counted where every thread starts: pthread_create, which
// std::thread, Boost's threads and GLib's pools call. The count is per process: a child process counts its
// own from the copy it was forked with, and never adds to its parent's.
#pragma once

#include <cstdint>

namespace threadcensus {

std::uint64_t StartedThreads();

}  // namespace threadcensus
