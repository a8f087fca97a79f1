// Runs a thread's window messages in a test until those posted so far are handled.
#pragma once

#include <winsim/user.h>

namespace winsim::testing {

// Posts a marker to `window` (a window of the calling thread) and dispatches the thread's messages until the
// marker comes back, so that everything posted before the call has been handled.
void RunPostedMessages(HWND window);

}  // namespace winsim::testing
