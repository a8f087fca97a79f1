// Processor contexts of the host's signal frames.
#pragma once

#include <winsim/crash.h>

namespace winsim::crash {

// The registers a signal handler's third argument (a ucontext_t) holds.
void ContextFromSignal(const void* ucontext, CONTEXT& context);

}  // namespace winsim::crash
