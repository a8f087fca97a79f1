// Every thread of a program that installs the unhandled-exception filter has
// an alternate signal stack, as every Windows thread can take its own
// stack-overflow exception: fault handlers set with SA_ONSTACK then run also
// when the thread's stack is exhausted. Threads started after the filter's
// object is linked in get theirs as they start; the filter gives one to the
// thread that installs it.
#pragma once

namespace winsim::crash {

// Gives the calling thread an alternate signal stack unless it has one; it
// is freed when the thread ends.
void GiveAlternateStack();

}  // namespace winsim::crash
